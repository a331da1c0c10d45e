// The DIP switch on GPIO 48 and 49 through the sysfs GPIO files.
#pragma once

#include <string>

namespace panelhost {

// Writes the word and a newline (mode "w") or reads one blank-delimited word
// of at most 31 characters into `word`. Returns 0, or -1 when the file does
// not open or no word was read.
int read_write_a_file(const std::string& host_path, const char* mode, std::string& word);

// Exports the GPIO, sets its direction and reads its value (direction other
// than "out") or writes `value`, then unexports it. Returns the value read or
// the write's result; -1 when the GPIO cannot be exported or its direction
// cannot be set.
long gpio_access(int number, const char* direction, int value);

// The switch position: 2 x (GPIO 48 reads 0) + (GPIO 49 reads 0); a GPIO
// that fails counts as not set.
int read_dip_switch();

}  // namespace panelhost
