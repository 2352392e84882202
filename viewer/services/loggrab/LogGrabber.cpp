#include "loggrab/LogGrabber.h"

namespace {
// The grabber whose list takes the lines; only the GUI thread starts and stops grabbers.
TCLogGrabber* gCurrent = nullptr;
}  // namespace

TCLogGrabber::TCLogGrabber() { startLogGrab(true); }

TCLogGrabber::~TCLogGrabber() { stopLogGrab(true); }

bool TCLogGrabber::isCurrent() const { return gCurrent == this; }

void TCLogGrabber::startLogGrab(bool clear) {
  if (gCurrent == this) return;
  if (clear) lines_.freeAll();
  unlink();
  outer_ = gCurrent;
  gCurrent = this;
  previous_ = csSetQV_HLogOutFunc(&TCLogGrabber::grabberOutput);
}

void TCLogGrabber::stopLogGrab(bool clear) {
  if (clear) lines_.freeAll();
  if (gCurrent == this) {
    gCurrent = outer_;
    // An outer grabber still captures through the grabber output; else the kept output returns.
    if (outer_ == nullptr) csSetQV_HLogOutFunc(previous_);
    outer_ = nullptr;
    previous_ = nullptr;
  } else {
    unlink();
  }
}

void TCLogGrabber::unlink() {
  // Stopped out of order: the grabber started after this one takes over what this one kept.
  for (TCLogGrabber* g = gCurrent; g != nullptr; g = g->outer_) {
    if (g->outer_ != this) continue;
    g->outer_ = outer_;
    g->previous_ = previous_;
    break;
  }
  outer_ = nullptr;
  previous_ = nullptr;
}

void TCLogGrabber::grabberOutput(ZLogLevel level, uint32_t status, const char* text) {
  TCLogGrabber* g = gCurrent;
  if (g == nullptr) return;
  g->lines_.addTag(text != nullptr ? text : "", static_cast<intptr_t>(status));
  // The output kept by a grabber started while another was current is the grabber output
  // itself: handing the line to it again would capture it twice.
  QV_HLogOutFunc next = g->previous_;
  for (TCLogGrabber* o = g->outer_; next == &TCLogGrabber::grabberOutput && o != nullptr; o = o->outer_)
    next = o->previous_;
  if (next != nullptr && next != &TCLogGrabber::grabberOutput) next(level, status, text);
}
