/*
 * Turns a label into a clickable link and restyles it as the pointer and the visits change. With
 * animation on, a timer polls the cursor and SetContainMouse switches between the resting and
 * hover looks, which TUrlAnimateStyle picks by the visited flag. A left-button release over the
 * label leads to click, which validates the address through linkUrl before handing it to the hook
 * or the desktop. All restyling ends in applyFont.
 */
#include "UrlLabel.h"

#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QTimer>

namespace {

ZeOpenUrlHook& openUrlHook() {
  // A local static is built on first use, so the hook can be set even while other globals are
  // being initialised.
  static ZeOpenUrlHook hook;
  return hook;
}

}  // namespace

ZeOpenUrlHook setOpenUrlHook(ZeOpenUrlHook hook) {
  // The caller can put the returned hook back later; passing an empty one restores the desktop
  // handler.
  ZeOpenUrlHook old = std::move(openUrlHook());
  openUrlHook() = std::move(hook);
  return old;
}

// ---------------------------------------------------------------- TUrlAnimateStyle

TUrlAnimateStyle::TUrlAnimateStyle(TUrlLabel* label) : label_(label) {
  normalStyle_ = label->fontStyle();
  // All states start with the label's present style, so by default hovering and visiting change
  // only the colour.
  MouseMoveStyle = VisitedStyle = VisitedMouseMoveStyle = normalStyle_;
  normalColor_ = label->fontColor();
}

void TUrlAnimateStyle::SetNormalStyle(unsigned s) {
  normalStyle_ = s;
  // Takes effect at once, with the colour now shown kept, whatever state the label is in.
  label_->applyFont(s, label_->fontColor());
}

void TUrlAnimateStyle::SetNormalColor(const QColor& c) {
  normalColor_ = c;
  label_->applyFont(label_->fontStyle(), c);
}

QColor TUrlAnimateStyle::GetColor() const { return label_->Visited() ? VisitedColor : normalColor_; }
unsigned TUrlAnimateStyle::GetFontStyle() const { return label_->Visited() ? VisitedStyle : normalStyle_; }
QColor TUrlAnimateStyle::GetMoveColor() const { return label_->Visited() ? VisitedMouseMoveColor : MouseMoveColor; }
unsigned TUrlAnimateStyle::GetMoveStyle() const { return label_->Visited() ? VisitedMouseMoveStyle : MouseMoveStyle; }

// ---------------------------------------------------------------- TUrlLabel

static TUrlLabel* prepared(TUrlLabel* label) {
  label->applyFont(fsUnderline, QColor(0, 0, 128));  // navy, underlined
  return label;
}

// TUrlAnimateStyle copies the label's font and colour as its normal look, so prepared must style
// the label before animation_ is built; the constructor body would be too late.
TUrlLabel::TUrlLabel(QWidget* parent) : QLabel(parent), animation_(prepared(this)) {}

TUrlLabel::~TUrlLabel() { delTimer(); }

void TUrlLabel::applyFont(unsigned style, const QColor& color) {
  // Starting from the current font keeps family and size; only the four style flags are replaced,
  // so a style of 5 means bold and underlined.
  QFont f = font();
  f.setBold(style & fsBold);
  f.setItalic(style & fsItalic);
  f.setUnderline(style & fsUnderline);
  f.setStrikeOut(style & fsStrikeOut);
  setFont(f);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, color);
  setPalette(p);
}

QColor TUrlLabel::fontColor() const { return palette().color(QPalette::WindowText); }

unsigned TUrlLabel::fontStyle() const {
  const QFont f = font();
  return (f.bold() ? fsBold : 0u) | (f.italic() ? fsItalic : 0u) | (f.underline() ? fsUnderline : 0u) |
         (f.strikeOut() ? fsStrikeOut : 0u);
}

QUrl TUrlLabel::linkUrl() const {
  // Strict parsing makes a malformed address invalid instead of having it repaired.
  const QUrl url(prefix_ + text(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid()) return {};
  // A mail link has no host; its recipient is in the path, so a bare scheme is refused.
  if (scheme == QLatin1String("mailto")) return url.path().isEmpty() ? QUrl() : url;
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) return url;
  return {};
}

void TUrlLabel::click() {
  // Only web and mail links are opened; anything else (a file, a program) is left alone.
  const QUrl url = linkUrl();
  if (url.isEmpty()) return;
  // The colour changes only if opening succeeded, while clicked is emitted either way; a refused
  // address emits nothing.
  const bool opened = openUrlHook() ? openUrlHook()(url) : QDesktopServices::openUrl(url);
  if (opened) applyFont(fontStyle(), QColor(128, 0, 128));  // purple
  emit clicked();
}

void TUrlLabel::SetAnimate(bool on) {
  // The timer's existence is the animation flag, so this check also prevents a second timer.
  if (on == Animate()) return;
  if (on) {
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &TUrlLabel::urlTimer);
    timer_->start();
    setCursor(Qt::PointingHandCursor);
  } else {
    delTimer();
    unsetCursor();
  }
}

void TUrlLabel::delTimer() {
  delete timer_;
  timer_ = nullptr;
}

void TUrlLabel::urlTimer() {
  // Polling the global position needs no mouse tracking or enter and leave events.
  const QPoint p = mapFromGlobal(QCursor::pos());
  SetContainMouse(p.x() >= 0 && p.x() <= width() && p.y() >= 0 && p.y() <= height());
}

void TUrlLabel::SetContainMouse(bool inside) {
  // The timer calls this ten times a second; doing nothing without a change keeps the click colour
  // from being overwritten while the button is held over the label.
  if (inside == containMouse_) return;
  containMouse_ = inside;
  if (inside)
    applyFont(animation_.GetMoveStyle(), animation_.GetMoveColor());
  else
    applyFont(animation_.GetFontStyle(), animation_.GetColor());
}

void TUrlLabel::SetVisited(bool on) {
  visited_ = on;
  applyFont(animation_.GetFontStyle(), animation_.GetColor());
}

void TUrlLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && Animate()) applyFont(animation_.GetFontStyle(), animation_.ClickColor);
  QLabel::mousePressEvent(event);
}

void TUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // Dragging off the label before releasing cancels the opening.
  if (rect().contains(event->position().toPoint())) click();
  if (Animate()) {
    visited_ = true;
    applyFont(animation_.GetFontStyle(), animation_.GetColor());
  }
}
