/*
 * Reaches a GPIO through sysfs in a fixed order: export the number, set the direction, read or
 * write the value, unexport.
 */
#include "gpio.h"

#include <cstdio>
#include <cstdlib>

#include "board_paths.h"

namespace panelhost {

int read_write_a_file(const std::string& host_path, const char* mode, std::string& word) {
  bool writing = mode[0] == 'w' && mode[1] == '\0';
  FILE* f = std::fopen(host_path.c_str(), writing ? "w" : "r");
  if (!f) {
    std::perror("read_write_a_file:fopen");
    return -1;
  }
  int result = 0;
  if (writing) {
    if (std::fprintf(f, "%s\n", word.c_str()) < 0) result = -1;
    // Buffered output may reach the file only at fclose, so a refused write can show up here and
    // not at fprintf.
    if (std::fclose(f) != 0) result = -1;
    return result;
  }
  char buf[32] = {};
  if (std::fscanf(f, "%31s", buf) != 1) result = -1;
  word = buf;
  std::fclose(f);
  return result;
}

long gpio_access(int number, const char* direction, int value) {
  const std::string base = board::path("/sys/class/gpio");
  const std::string gpio = base + "/gpio" + std::to_string(number);
  std::string word = std::to_string(number);
  if (read_write_a_file(base + "/export", "w", word) != 0) return -1;
  std::string dir = direction;
  long result = -1;  // a GPIO whose direction cannot be set never reads as a value
  if (read_write_a_file(gpio + "/direction", "w", dir) == 0) {
    std::string v;
    if (dir != "out") {
      result = read_write_a_file(gpio + "/value", "r", v) == 0
                   ? static_cast<long>(std::strtoul(v.c_str(), nullptr, 0))
                   : -1;
    } else {
      v = std::to_string(value);
      result = read_write_a_file(gpio + "/value", "w", v);
    }
  }
  // Runs after a failed direction or value step too, so the GPIO does not stay exported; its own
  // result is ignored to keep the outcome above.
  read_write_a_file(base + "/unexport", "w", word);
  return result;
}

int read_dip_switch() {
  long g48 = gpio_access(48, "in", 0);
  long g49 = gpio_access(49, "in", 0);
  // GPIO 48 at 0 with GPIO 49 at 1 gives 2.
  return 2 * (g48 == 0) + (g49 == 0);
}

}  // namespace panelhost
