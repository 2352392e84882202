#pragma once
// TUrlLabel: a label that opens ServicePrefix + its caption as a link when clicked, with an
// optional hover animation of its font.
#include <QColor>
#include <QLabel>
#include <QUrl>
#include <functional>

class QTimer;

// Font style set of the animation.
enum TUrlFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Links are opened through this hook (default: the desktop's handler for the address).
using ZeOpenUrlHook = std::function<bool(const QUrl& url)>;
ZeOpenUrlHook setOpenUrlHook(ZeOpenUrlHook hook);  // gives the previous hook

class TUrlLabel;

class TUrlAnimateStyle {
 public:
  explicit TUrlAnimateStyle(TUrlLabel* label);

  unsigned NormalStyle() const { return normalStyle_; }
  void SetNormalStyle(unsigned s);
  QColor NormalColor() const { return normalColor_; }
  void SetNormalColor(const QColor& c);
  unsigned MouseMoveStyle = 0, VisitedStyle = 0, VisitedMouseMoveStyle = 0;
  QColor MouseMoveColor{0, 0, 255};           // blue
  QColor VisitedColor{128, 0, 128};           // purple
  QColor VisitedMouseMoveColor{255, 0, 255};  // fuchsia
  QColor ClickColor{255, 0, 0};               // red

  QColor GetColor() const;
  unsigned GetFontStyle() const;
  QColor GetMoveColor() const;
  unsigned GetMoveStyle() const;

 private:
  TUrlLabel* label_;
  unsigned normalStyle_ = 0;
  QColor normalColor_;
};

class TUrlLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TUrlLabel(QWidget* parent = nullptr);
  ~TUrlLabel() override;

  QString GetPrefix() const { return prefix_; }
  void SetPrefix(const QString& prefix) { prefix_ = prefix; }
  bool Animate() const { return timer_ != nullptr; }
  void SetAnimate(bool on);
  TUrlAnimateStyle& Animation() { return animation_; }
  bool Visited() const { return visited_; }
  void SetVisited(bool on);
  bool ContainMouse() const { return containMouse_; }
  void SetContainMouse(bool inside);

  void applyFont(unsigned style, const QColor& color);
  QColor fontColor() const;
  unsigned fontStyle() const;
  // The address a click opens; empty when it is not an http, https or mailto link.
  QUrl linkUrl() const;

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void click();
  void urlTimer();
  void delTimer();

  QString prefix_;
  TUrlAnimateStyle animation_;
  QTimer* timer_ = nullptr;
  bool visited_ = false;
  bool containMouse_ = false;
};
