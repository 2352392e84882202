/*
 * Lists the revoked entries of a CRL beside a panel that narrows them by serial, reason and
 * revocation dates. The panel's actions write criteria into the model's filter and call rebuild,
 * which walks the CRL, keeps a position and an invalidity date for each match in sort order, and
 * refills the list with finished texts. Other values are read again from the CRL through that
 * position, so the CRL has to outlive its use by the model. The list is bound when the first CRL
 * arrives, which also loads the column widths; they are saved when the model is destroyed.
 */
#include "crlview/CrlContentView.h"

#include <openssl/x509.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "ZeTranslate.h"
#include "compstate/CompStorage.h"
#include "stores/ConfigStores.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/files.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXDBFilter.h"
#include "zex/ZeXObjectRec.h"
#include "zex/cfg_macro.h"
#include "zex/fbox.h"

namespace {

struct ColumnDef {
  int tag;
  const char* caption;
  int width;
};

// The order has to match the texts returned by rowTexts, because cells are filled by position. The
// tags drive sorting and also form the keys in the widths file (0x400 is stored as w400), so
// changing one orphans the widths already saved.
const ColumnDef kColumns[] = {
    {kCrlColSerial, "Серийный номер", 200}, {kCrlColRevDate, "Дата отзыва", 200},
    {kCrlColReason, "Причина отзыва", 200}, {kCrlColInvDate, "Выявлено", 200},
    {kCrlColIndex, "Индекс", 60},
};

// Folds a negative result into 0, so filtering, sorting and the row image all treat such an entry
// as reason code 0.
int entryReason(const X509_REVOKED* e) {
  const int r = getRevRevokeReason(e);
  return r < 0 ? 0 : r;
}

// A path in the folder for the widths file (registered as DST_FILE), empty without a folder.
QString candidate(const TCString& folder) {
  if (folder.isEmpty()) return {};
  const TCString appl = getCFGMacroValue("APPL");
  const QString name = appl.isEmpty() ? QStringLiteral("lst_dsk.ini") : QString::fromUtf8(appl.c_str()) + "_dsk.ini";
  const QString path = QDir(QString::fromUtf8(folder.c_str())).filePath(name);
  // The macro is registered whether or not the file exists. When loading tries PUBLIC and then
  // APPLDATA, it ends up naming the last path tried.
  registerCFGMacro("DST_FILE", path.toUtf8().constData());
  return path;
}

// The position in this list is the image number that rowImage returns, so the colours cannot be
// reordered on their own.
QList<QIcon> stateImages() {
  // 0 released from hold, 1 on hold, 4 revoked; the others are unused.
  const QColor colours[] = {Qt::darkGreen, QColor(0xE0, 0xA0, 0x00), Qt::gray, Qt::gray, Qt::darkRed};
  QList<QIcon> icons;
  for (const QColor& c : colours) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(c);
    g.setPen(Qt::NoPen);
    g.drawEllipse(3, 3, 10, 10);
    icons << QIcon(p);
  }
  return icons;
}

}  // namespace

QString columnWidthsFile(bool forSave) {
  const QString pub = candidate(getPublicFolder());
  if (forSave) return pub;
  if (!pub.isEmpty() && QFileInfo::exists(pub)) return pub;
  const QString appData = candidate(getCFGMacroValue("APPLDATA"));
  // Widths found here are still written under PUBLIC on saving, and that copy wins at the next
  // load.
  if (!appData.isEmpty() && QFileInfo::exists(appData)) return appData;
  return {};
}

// ---- the model -------------------------------------------------------------------------------

TCSimleCrlView::TCSimleCrlView() : filter_(std::make_unique<TZeXDBFilter>(2)), row_(std::make_unique<TZeXDBDescriptor>()) {
  items_.reserve(128);
}

TCSimleCrlView::~TCSimleCrlView() {
  // In the frame the model is a member and the list a child widget. Members are destroyed before
  // the QWidget base deletes its children, so the list can still be asked for its widths here.
  if (list_ != nullptr) saveWidths();
}

void TCSimleCrlView::bind(TCAdvancedListView* list) {
  list_ = list;
  if (list_ == nullptr) return;
  list_->setSmallImages(stateImages());
  // A list that already has columns keeps them, so binding it again does not double them.
  if (list_->columnCount() == 0)
    for (const ColumnDef& c : kColumns) {
      const int i = list_->addColumn(zeTr(c.caption), c.width);
      list_->listModel()->column(i).tag = c.tag;
    }
  list_->SetOnSortItems([this](TCAdvancedListView* v) {
    const int col = v->SortColumn();
    // A sort column out of range gives tag 1, which matches no case in compare and therefore falls
    // back to the CRL's order.
    const int tag = col >= 0 && col < v->columnCount() ? v->listModel()->column(col).tag : 1;
    sortBy(tag, v->SortGrown());
  });
  loadWidths();
  fillList();
}

void TCSimleCrlView::loadWidths() {
  if (list_ == nullptr) return;
  const QString file = columnWidthsFile(false);
  if (file.isEmpty()) return;
  // The section is the list's object name, so renaming the widget loses its stored widths.
  TCIniFile ini(file.toUtf8().constData(), list_->objectName().toUtf8().constData());
  for (int i = 0; i < list_->columnCount(); ++i) {
    TCListColumn& c = list_->listModel()->column(i);
    uint32_t w = 0;
    ini.getInt(TCString::format("w%X", c.tag).c_str(), w, static_cast<uint32_t>(c.width));
    // A missing key yields the current width as the default, and a stored zero is skipped, so in
    // both cases the column keeps its width instead of collapsing.
    if (w != 0) {
      c.width = static_cast<int>(w);
      list_->header()->resizeSection(i, c.width);
    }
  }
}

void TCSimleCrlView::saveWidths() {
  if (list_ == nullptr) return;
  const QString file = columnWidthsFile(true);
  if (file.isEmpty()) return;
  TCIniFile ini(file.toUtf8().constData(), list_->objectName().toUtf8().constData());
  for (int i = 0; i < list_->columnCount(); ++i)
    ini.putInt(TCString::format("w%X", list_->listModel()->column(i).tag).c_str(),
               static_cast<uint32_t>(list_->columnWidth(i)));
}

void TCSimleCrlView::setCrl(TZeXCrl* crl) {
  crl_ = crl;
  items_.clear();
  // A negative total would turn into a huge size_t, hence the lower bound of 0.
  if (crl_ != nullptr) items_.reserve(static_cast<size_t>(std::max(crl_->totalRev(), 0)));
  // The filter and the sort order are left as they were, so a new CRL is shown under the same
  // criteria.
  rebuild();
}

void TCSimleCrlView::rebuild() {
  items_.clear();
  if (crl_ != nullptr) {
    // With no criteria set, the descriptor is not filled at all and every entry passes.
    const bool filtering = filter_->usedFields() != 0 || filter_->exFields() != 0;
    const int total = crl_->totalRev();
    for (int i = 0; i < total; ++i) {
      const X509_REVOKED* e = crl_->at(i);
      if (e == nullptr) continue;
      if (filtering) {
        // One descriptor is reused for all entries, so it is emptied before each.
        row_->clear();
        const ASN1_INTEGER* s = X509_REVOKED_get0_serialNumber(e);
        TCString serial;
        if (s != nullptr) serial.assignBuffer(ASN1_STRING_get0_data(s), static_cast<size_t>(ASN1_STRING_length(s)));
        row_->setSerialNumber(serial.c_str());
        row_->setRevokeReason(entryReason(e));
        // Taken in local time because the date bounds come from the pickers as local time. At
        // UTC+2 an entry revoked at 21:30 UTC counts as 23:30: it passes a lower bound of 23:00
        // and fails one of 00:00 the next day.
        row_->setRevokationDate(getRevokationDate(e, true));
        row_->setUsedFields(static_cast<uint32_t>(ZEXF_SERIAL | ZEXF_REVOKATION_DATE | ZEXF_REVOKE_REASON), false);
        if (!filter_->matchRecFields(*row_)) continue;
      }
      // The invalidity date is kept with the position, so sorting by it needs no further reading
      // of the entry.
      const Item it{i, static_cast<int64_t>(getInvalidityDate(e, true))};
      // The loop already runs in ascending position, so appending gives the right order without a
      // search.
      if (sortKey_ == kCrlColIndex && ascending_)
        items_.push_back(it);
      else
        insertSorted(it);
    }
  }
  fillList();
}

int TCSimleCrlView::compare(const Item& a, const Item& b) const {
  // Reduces a 64-bit difference to its sign. Cutting it to int instead could lose the answer:
  // 4294967296 seconds would become 0.
  auto sign = [](int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); };
  if (crl_ == nullptr) return sign(int64_t{a.sequence} - b.sequence);
  const X509_REVOKED* ea = crl_->at(a.sequence);
  const X509_REVOKED* eb = crl_->at(b.sequence);
  switch (sortKey_) {
    case kCrlColSerial: {
      // Compares as integers, not as text, so 012C (300) comes after FF (255). Equal serials go by
      // revocation date, which puts the earlier of two entries for serial 7 first when ascending.
      const int d = ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(ea), X509_REVOKED_get0_serialNumber(eb));
      if (d != 0) return d;
      return ASN1_STRING_cmp(X509_REVOKED_get0_revocationDate(ea), X509_REVOKED_get0_revocationDate(eb));
    }
    case kCrlColRevDate:
      // Compares the encoded dates without converting them: a shorter string comes first, and
      // equal lengths are compared byte by byte.
      return ASN1_STRING_cmp(X509_REVOKED_get0_revocationDate(ea), X509_REVOKED_get0_revocationDate(eb));
    case kCrlColInvDate:
      return sign(a.invDate - b.invDate);
    case kCrlColReason:
      return sign(int64_t{entryReason(ea)} - entryReason(eb));
    default:
      return sign(int64_t{a.sequence} - b.sequence);
  }
}

void TCSimleCrlView::insertSorted(const Item& it) {
  // The upper bound places an entry after those equal to it, so ties stay in the CRL's order in
  // both directions.
  auto pos = std::upper_bound(items_.begin(), items_.end(), it, [this](const Item& a, const Item& b) {
    const int d = compare(a, b);
    return ascending_ ? d < 0 : d > 0;
  });
  items_.insert(pos, it);
}

void TCSimleCrlView::sortBy(int tag, bool ascending) {
  sortKey_ = tag;
  ascending_ = ascending;
  // Being stable, the sort leaves ties in the order they had before, so sorting by date and then
  // by reason keeps the dates ordered within each reason.
  std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
    const int d = compare(a, b);
    return ascending_ ? d < 0 : d > 0;
  });
  if (list_ != nullptr) list_->ClearSelection();
  fillList();
}

QStringList TCSimleCrlView::rowTexts(int n) const {
  if (crl_ == nullptr || n < 0 || n >= count()) return {};
  const Item& it = item(n);
  const X509_REVOKED* e = crl_->at(it.sequence);
  if (e == nullptr) return {};
  // The dates are taken as instants: the text is made in local time, and a value already
  // moved to local time would be moved twice.
  TCRevokeInfo info;
  info.simpleSet(e, false);
  return {QString::fromUtf8(info.serial),
          QString::fromUtf8(dateTimeStr(static_cast<time_t>(info.revDate), 0).c_str()),
          QString::fromUtf8(getRevokedReason(info.reason)),
          QString::fromUtf8(dateTimeStr(static_cast<time_t>(info.invDate), 0).c_str()),
          QString::number(it.sequence)};
}

int TCSimleCrlView::rowImage(int n) const {
  if (crl_ == nullptr || n < 0 || n >= count()) return -1;
  const int r = entryReason(crl_->at(item(n).sequence));
  return r == ZEX_REV_HOLD ? 1 : (r == ZEX_REV_REMOVE_FROM_CRL ? 0 : 4);
}

// The list gets the texts of the shown entries; they are made here, in the model's order.
void TCSimleCrlView::fillList() {
  if (list_ == nullptr) return;
  // The previous state is restored at the end, so a caller that has already suspended painting is
  // not overridden.
  const bool updates = list_->updatesEnabled();
  list_->setUpdatesEnabled(false);
  TCListModel* m = list_->listModel();
  m->clear();
  // The row also carries the entry's position in the CRL, which stays the same when the rows are
  // reordered.
  for (int n = 0; n < count(); ++n) m->addRow(rowTexts(n), rowImage(n), item(n).sequence);
  list_->setUpdatesEnabled(updates);
}

// ---- the frame -------------------------------------------------------------------------------

TCRLContentFrame::TCRLContentFrame(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TCRLContentFrame"));
  resize(951, 512);
  auto* split = new QSplitter(Qt::Horizontal, this);
  alv1_ = new TCAdvancedListView(split);
  alv1_->setObjectName(QStringLiteral("alv1"));
  alv1_->setMinimumHeight(30);
  alv1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  alv1_->PrinterSettings().SetRepeatTableHeader(true);

  auto* panel = new QWidget(split);
  panel->setObjectName(QStringLiteral("pnlFilter"));
  panel->setFixedWidth(188);
  auto* v = new QVBoxLayout(panel);
  chk1_ = new QCheckBox(zeTr("Сер. № сертфиката"), panel);
  chk1_->setObjectName(QStringLiteral("chk1"));
  chedt3_ = new TCRLSerialEdit(panel);
  chedt3_->setObjectName(QStringLiteral("chedt3"));
  chedt3_->SetMaxHistCount(20);
  chedt3_->SetRowsVisible(5);
  chedt3_->SetButtonVisible(true);
  chedt3_->setRegParams("Software\\Zelmar\\CRLViewForm", "chedt3", true);
  chk2_ = new QCheckBox(zeTr("Причина отзыва"), panel);
  chk2_->setObjectName(QStringLiteral("chk2"));
  reason_ = new TCRLReasonBox(panel);
  reason_->setObjectName(QStringLiteral("RevokeReason"));
  reason_->SetListType(clsSingleSelection);
  reason_->SetRowsVisible(2);
  chk3_ = new QCheckBox(zeTr("Отозван с"), panel);
  chk3_->setObjectName(QStringLiteral("chk3"));
  from_ = new TCRLDateEdit(panel);
  from_->setObjectName(QStringLiteral("uxdtmpckr1"));
  chk4_ = new QCheckBox(zeTr("Отозван. по"), panel);
  chk4_->setObjectName(QStringLiteral("chk4"));
  to_ = new TCRLDateEdit(panel);
  to_->setObjectName(QStringLiteral("uxdtmpckr2"));
  actFilter_ = new QAction(zeTr("Фильтровать"), this);
  actReset_ = new QAction(zeTr("Сбросить"), this);
  btnFilter_ = new QPushButton(actFilter_->text(), panel);
  btnFilter_->setObjectName(QStringLiteral("btnFilter"));
  btnReset_ = new QPushButton(actReset_->text(), panel);
  btnReset_->setObjectName(QStringLiteral("btnReset"));
  for (QWidget* w : {static_cast<QWidget*>(chk1_), static_cast<QWidget*>(chedt3_), static_cast<QWidget*>(chk2_),
                     static_cast<QWidget*>(reason_), static_cast<QWidget*>(chk3_), static_cast<QWidget*>(from_),
                     static_cast<QWidget*>(chk4_), static_cast<QWidget*>(to_)})
    v->addWidget(w);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnFilter_);
  buttons->addWidget(btnReset_);
  v->addLayout(buttons);
  v->addStretch(1);
  split->addWidget(alv1_);
  split->addWidget(panel);
  split->setStretchFactor(0, 1);
  auto* top = new QHBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(split);

  // The choices come from the registered field descriptor. If it is not found when the frame is
  // built, the reason box stays empty.
  if (TCFlagsBoxDescriptor* d = findFBFields("RevokeReason"))
    for (int i = 0; i < d->values().count(); ++i) {
      const TCFBoxField* f = d->values().at(i);
      reason_->AddItem(QString::fromUtf8(f->caption.c_str()), f->value);
    }

  connect(actFilter_, &QAction::triggered, this, &TCRLContentFrame::applyFilter);
  connect(actReset_, &QAction::triggered, this, &TCRLContentFrame::resetFilter);
  // Buttons go through the actions, so both ways of starting a command share one handler.
  connect(btnFilter_, &QPushButton::clicked, actFilter_, &QAction::trigger);
  connect(btnReset_, &QPushButton::clicked, actReset_, &QAction::trigger);
  for (QCheckBox* c : {chk1_, chk2_, chk3_, chk4_}) connect(c, &QCheckBox::toggled, this, &TCRLContentFrame::updateEditors);

  storage_ = new TCCompStorage(this);
  storage_->SetRegKey(QStringLiteral("Software\\Zelmar\\CRView"));
  storage_->SetValueName(QString::fromLatin1(TCCompStorage::kFormNameMacro));
  storage_->SetManual(true);
  // Each name joins an object name set above with a property, so renaming a widget drops its saved
  // value.
  storage_->SetStoredProps({"chk1.Checked", "chk2.Checked", "chk3.Checked", "chk4.Checked", "chedt3.Text",
                            "RevokeReason.Checked", "uxdtmpckr1.Text", "Width"});
  storage_->restore();
  // A toggle signal comes only when a box changes. If restoring leaves all of them clear, this
  // call is what disables the editors and buttons. Restored ticks do not filter by themselves,
  // since the model's filter stays empty until applyFilter runs.
  updateEditors();
  for (QCheckBox* c : {chk1_, chk2_, chk3_, chk4_}) c->setEnabled(false);
}

// The state is read from the child widgets, which still exist while this body runs.
TCRLContentFrame::~TCRLContentFrame() { storage_->store(); }

void TCRLContentFrame::updateEditors() {
  chedt3_->setEnabled(chk1_->isChecked());
  reason_->setEnabled(chk2_->isChecked());
  from_->setEnabled(chk3_->isChecked());
  to_->setEnabled(chk4_->isChecked());
  const bool any = chk1_->isChecked() || chk2_->isChecked() || chk3_->isChecked() || chk4_->isChecked();
  actFilter_->setEnabled(any);
  actReset_->setEnabled(any);
  btnFilter_->setEnabled(any);
  btnReset_->setEnabled(any);
}

void TCRLContentFrame::setCrl(TZeXCrl* crl) {
  // Binding happens once; later CRLs reuse the columns, their widths and the sort order.
  if (model_.list() == nullptr) model_.bind(alv1_);
  model_.setCrl(crl);
  const bool some = model_.count() > 0;
  for (QCheckBox* c : {chk1_, chk2_, chk3_, chk4_}) c->setEnabled(some);
}

void TCRLContentFrame::applyFilter() {
  TZeXDBFilter& f = model_.filter();
  // Starting from an empty filter keeps criteria of an earlier run from surviving after their box
  // is unticked.
  f.clear();
  if (chk1_->isChecked()) {
    // The serial is a mask over hexadecimal text: 07 finds serial 7, while 01* finds 01 and also
    // 0100 to 01F4 in a CRL of 500 serials. Blanks around it are dropped first.
    const QString serial = chedt3_->getUCTextValue().trimmed();
    f.setSerialNumber(serial.toUtf8().constData());
    chedt3_->AddHistory();
  }
  if (chk2_->isChecked()) {
    f.setRevokeReason(static_cast<int32_t>(reason_->GetChecked()));
    // Marks the reason as a criterion in use; rebuild looks at the used fields to decide whether
    // to match at all.
    f.setUsedFields(static_cast<uint32_t>(ZEXF_REVOKE_REASON), false);
  }
  // Both bounds are inclusive: with entries a minute apart, a range from minute 10 to minute 19
  // keeps 10 of them.
  if (chk3_->isChecked()) f.setRevokationDateFrom(from_->GetDateAndTime());
  if (chk4_->isChecked()) f.setRevokationDateTo(to_->GetDateAndTime());
  model_.rebuild();
}

void TCRLContentFrame::resetFilter() {
  // Unticking only updates the panel through updateEditors, so the filter has to be cleared and
  // the rows rebuilt separately. The editors keep their values and the list its sort order.
  for (QCheckBox* c : {chk1_, chk2_, chk3_, chk4_}) c->setChecked(false);
  model_.filter().clear();
  model_.rebuild();
}
