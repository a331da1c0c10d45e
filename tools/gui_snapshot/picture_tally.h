// Pictures written and failed over one run, for the tool's closing line.
#pragma once

namespace snapshot {

struct PictureTally {
  int written = 0;
  int failed = 0;
};

inline PictureTally& RunTally() {
  static PictureTally tally;
  return tally;
}

// Counts one picture; gives `written` back.
inline bool CountPicture(bool written) {
  ++(written ? RunTally().written : RunTally().failed);
  return written;
}

}  // namespace snapshot
