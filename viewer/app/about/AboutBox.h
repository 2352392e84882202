#pragma once
// The viewer's about box: title, product and maker lines, the program's version and, on
// demand, the versions of the program's libraries.
#include <QDialog>

class QDate;
class QLabel;
class QPushButton;
class TCAdvancedListView;

// One library shown in the versions list; a table ends with an empty caption.
struct TAboutModule {
  const char* caption;
  const char* fileName;
};

// The libraries the work frame and the chain window list.
extern const TAboutModule kWorkFrameAboutModules[];
extern const TAboutModule kChainAboutModules[];

// The year span of the maker's line: the year alone, "a,b" for consecutive years, else "a-b".
QString aboutYearSpan(int firstYear, int currentYear);
// A file's version: empty when the file is missing, "Нет данных!" (translated) when it has no
// version mark, else the four numbers joined by ".".
QString aboutFileVersion(const QString& path);

class TNAboutForm : public QDialog {
  Q_OBJECT

 public:
  TNAboutForm(QWidget* parent, int firstYear, const TAboutModule* modules, const QString& title);

  QLabel* titleLine() const { return title_; }
  QLabel* productLine() const { return product_; }
  QLabel* versionLine() const { return version_; }
  QLabel* makerLine() const { return maker_; }
  QLabel* logo() const { return logo_; }
  QLabel* festiveLogo() const { return festive_; }
  QPushButton* versionsButton() const { return btnVersions_; }
  TCAdvancedListView* versions() const { return list_; }
  QWidget* versionsPanel() const { return panel_; }
  // The program's own file (tests point it elsewhere).
  static void setProgramPathForTests(const QString& path);
  // The local date the box takes for today (an invalid date: the real one).
  static void setTodayForTests(const QDate& day);

 private:
  void toggleVersions();
  void fillVersions(const TAboutModule* modules);

  QLabel *logo_, *festive_, *title_, *product_, *version_, *maker_;
  QPushButton *btnClose_, *btnVersions_;
  QWidget* panel_;
  TCAdvancedListView* list_;
};

// Shows the about box modally. title: the program's title, empty for the application title.
void showAbout(int firstYear, const TAboutModule* modules, const QString& title = {});
