#pragma once
// The texts a window shows a person: its title and, of each widget shown in it, the label,
// button, group box, tab, tree, list, combo box, page and menu texts and the tooltip. The
// translation tests look through them for texts left in the design language.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QWidget>

namespace apptest {

// Letters Ukrainian does not have: a text holding one was left in the design language.
inline bool russianOnly(const QString& text) {
  static const QString letters = QStringLiteral("ыэъёЫЭЪЁ");
  for (QChar c : text)
    if (letters.contains(c)) return true;
  return false;
}

inline void addModelTexts(const QAbstractItemModel* m, const QModelIndex& parent, QStringList& out, int depth = 0) {
  if (m == nullptr || depth > 8) return;
  for (int r = 0; r < m->rowCount(parent) && r < 500; ++r)
    for (int c = 0; c < m->columnCount(parent); ++c) {
      const QModelIndex i = m->index(r, c, parent);
      out << i.data(Qt::DisplayRole).toString() << i.data(Qt::ToolTipRole).toString();
      if (c == 0) addModelTexts(m, i, out, depth + 1);
    }
}

inline void addActionTexts(const QList<QAction*>& actions, QStringList& out, int depth = 0) {
  for (QAction* a : actions) {
    if (!a->isVisible() || depth > 6) continue;
    out << a->text() << a->toolTip();
    if (QMenu* sub = a->menu()) {
      out << sub->title();
      addActionTexts(sub->actions(), out, depth + 1);
    }
  }
}

// The texts of the window and of every widget shown in it.
inline QStringList visibleTexts(QWidget* top) {
  QStringList out{top->windowTitle()};
  QList<QWidget*> widgets{top};
  widgets += top->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    if (w != top && !w->isVisibleTo(top)) continue;
    out << w->toolTip();
    if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
    else if (auto* c = qobject_cast<QComboBox*>(w)) addModelTexts(c->model(), QModelIndex(), out);
    else if (auto* e = qobject_cast<QTextEdit*>(w); e != nullptr && e->isReadOnly()) out << e->toPlainText();
    if (auto* g = qobject_cast<QGroupBox*>(w)) out << g->title();
    if (auto* t = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < t->count(); ++i)
        if (t->isTabVisible(i)) out << t->tabText(i) << t->tabToolTip(i);
    if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
      addModelTexts(v->model(), v->rootIndex(), out);
      if (auto* h = v->findChild<QHeaderView*>(); h != nullptr && !h->isHidden() && v->model() != nullptr)
        for (int c = 0; c < v->model()->columnCount(); ++c) out << v->model()->headerData(c, Qt::Horizontal).toString();
    }
    if (auto* bar = qobject_cast<QMenuBar*>(w)) addActionTexts(bar->actions(), out);
    if (auto* bar = qobject_cast<QToolBar*>(w)) addActionTexts(bar->actions(), out);
  }
  out.removeAll(QString());
  return out;
}

inline QStringList russianTexts(const QStringList& texts) {
  QStringList out;
  for (const QString& t : texts)
    if (russianOnly(t)) out << t;
  return out;
}

}  // namespace apptest
