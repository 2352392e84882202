#pragma once
// Captures the log lines of one operator action for the operation result dialog, each line
// carrying its status code as the string's tag, while passing every line on to the log output
// that was installed before.
#include "zelrtl2/lists.h"
#include "zelrtl2/log.h"

class TCLogGrabber {
 public:
  // Starts capturing with an empty list.
  TCLogGrabber();
  // Stops (clearing the lines) and frees the list.
  ~TCLogGrabber();
  TCLogGrabber(const TCLogGrabber&) = delete;
  TCLogGrabber& operator=(const TCLogGrabber&) = delete;

  // Makes this grabber current and installs the grabber output; nothing happens when it is
  // current already. clear frees the lines captured before.
  void startLogGrab(bool clear);
  // clear frees the lines; when current, the kept output is installed again.
  void stopLogGrab(bool clear);

  bool isCurrent() const;
  // Captured lines in the order logged; tag() of each is its status code.
  const TCStringList& lines() const { return lines_; }
  TCStringList& lines() { return lines_; }

 private:
  void unlink();
  static void grabberOutput(ZLogLevel level, uint32_t status, const char* text);

  QV_HLogOutFunc previous_ = nullptr;
  // The grabber that was current when this one started: it captures again when this one stops,
  // so nested actions never leave the grabber output installed with no grabber behind it.
  TCLogGrabber* outer_ = nullptr;
  TCStringList lines_;
};
