#pragma once
// The result of an operator action: the log lines it produced, coloured by their status codes,
// one picture for success, failure or a question, and "Ok" or the pair "Да" / "Нет".
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTextEdit;
class QWidget;
class TCLogGrabber;

// Flags of showOperationResult.
enum : unsigned {
  kResultQuestion = 2,  // the question picture
  kResultError = 4,     // the error picture, also without an error line
  kResultYesNo = 8,     // "Да" and "Нет"; without it a single "Ok"
};

class TLogGrabViewForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTopSpacer = 17;
  static constexpr int kBottomPanel = 33;
  static constexpr int kLeftPanel = 68;
  static constexpr int kRightSpacer = 9;
  static constexpr int kPicture = 48;
  static constexpr int kMinHeight = 145;

  explicit TLogGrabViewForm(QWidget* owner = nullptr);

  // Fills the form from the grabber's lines and the flags, then sizes it.
  void setup(const TCLogGrabber& grabber, unsigned flags, const QString& caption, const QString& note);

  QTextEdit* lines() const { return edit_; }
  QPushButton* yesButton() const { return yes_; }
  QPushButton* noButton() const { return no_; }
  QLabel* noteLabel() const { return note_; }
  // "question", "information" or "error": the picture shown.
  QString pictureShown() const;
  // The client size the sizing loop chose.
  QSize clientSize() const { return client_; }

 public slots:
  // Closing the window answers like "Нет" / "Ok".
  void reject() override { done(2); }

 private:
  void fitText();

  QWidget* left_ = nullptr;
  QLabel* question_ = nullptr;
  QLabel* info_ = nullptr;
  QLabel* error_ = nullptr;
  QTextEdit* edit_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* yes_ = nullptr;
  QPushButton* no_ = nullptr;
  QString text_;
  QSize client_{485, 120};
};

// 1 without a window when the grabber holds no line; otherwise the window's modal result
// (6 for "Да"; 2 for "Нет", "Ok" or closing). Empty caption: "Результат операции".
int showOperationResult(const TCLogGrabber& grabber, unsigned flags, const QString& caption = QString(),
                        const QString& note = QString());
