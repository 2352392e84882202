/*
 * Saves chosen properties of a form's components, with the window's place and state, under the
 * current user's registry and puts them back. As an event filter on its parent window, the storage
 * restores on the first Show and stores on Close or Hide unless it is in manual mode. resolve()
 * turns each dotted entry into a component and a property, and findProp() gives that property a
 * Kind, which decides between one value and a subkey of values. Storing and restoring build the
 * same value names, so the two must change together. key_ is shared and must be open while entries
 * are processed.
 */
#include "compstate/CompStorage.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QScreen>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

namespace {

// One flag for the whole process. restore() obeys it, while storing and the single-value load
// calls do not look at it.
bool& noRestoreFlag() {
  static bool on = false;
  return on;
}

// Sizes handed to getText: for simple values, captions and the window state; for component
// references; for the lines of a string list; and for loadString.
constexpr uint32_t kSimpleTextSize = 32768;
constexpr uint32_t kReferenceSize = 1024;
constexpr uint32_t kLineSize = 4096;
constexpr uint32_t kSingleTextSize = 16384;

QByteArray u8(const QString& s) { return s.toUtf8(); }

// ---- one property of an object, Qt's own or one of the few we add ----

enum class Kind { Int, Int64, Enum, Set, Bool, Text, Float, StringList, Object, Columns, Unsupported };
enum Pseudo { pNone, pLeft, pTop, pWidth, pHeight, pColumns };

// A property is either a real one, held in mp, or a pseudo one, for which mp stays invalid.
// readProp and writeProp therefore test pseudo first.
struct Prop {
  QObject* obj = nullptr;
  QMetaProperty mp;
  Pseudo pseudo = pNone;
  Kind kind = Kind::Unsupported;
};

QHeaderView* columnHeader(QObject* o) {
  if (auto* t = qobject_cast<QTreeView*>(o)) return t->header();
  if (auto* t = qobject_cast<QTableView*>(o)) return t->horizontalHeader();
  return nullptr;
}

Kind kindOf(const QMetaProperty& p) {
  // Flags must be tested before enums, because isEnumType() is true for a flag type as well and a
  // combination of flags has no single key.
  if (p.isFlagType()) return Kind::Set;
  if (p.isEnumType()) return Kind::Enum;
  const QMetaType t = p.metaType();
  switch (t.id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar: case QMetaType::QChar:
      return Kind::Int;
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Long: case QMetaType::ULong:
      return Kind::Int64;
    case QMetaType::Bool: return Kind::Bool;
    case QMetaType::QString: return Kind::Text;
    case QMetaType::Double: case QMetaType::Float: return Kind::Float;
    case QMetaType::QStringList: return Kind::StringList;
    default: break;
  }
  if (t.flags() & QMetaType::PointerToQObject) return Kind::Object;
  return Kind::Unsupported;
}

bool findProp(QObject* o, const QString& name, Prop& out) {
  out = Prop{};
  out.obj = o;
  if (auto* w = qobject_cast<QWidget*>(o)) {
    // These names win over Qt's own properties of the same name. QWidget's "width" and "height"
    // are read-only, so without this table a stored size could not be written back.
    static const struct { const char* n; Pseudo p; } geo[] = {
        {"Left", pLeft}, {"Top", pTop}, {"Width", pWidth}, {"Height", pHeight}};
    for (const auto& g : geo)
      if (name.compare(QLatin1String(g.n), Qt::CaseInsensitive) == 0) {
        out.pseudo = g.p;
        out.kind = Kind::Int;
        return w != nullptr;
      }
  }
  if (columnHeader(o) && name.compare(QLatin1String("Columns"), Qt::CaseInsensitive) == 0) {
    out.pseudo = pColumns;
    out.kind = Kind::Columns;
    return true;
  }
  // The loop covers inherited properties too, and the first name that matches without regard to
  // case is taken.
  const QMetaObject* mo = o->metaObject();
  for (int i = 0; i < mo->propertyCount(); ++i) {
    const QMetaProperty p = mo->property(i);
    if (name.compare(QLatin1String(p.name()), Qt::CaseInsensitive) == 0) {
      out.mp = p;
      out.kind = kindOf(p);
      return true;
    }
  }
  return false;
}

QVariant readProp(const Prop& p) {
  if (auto* w = qobject_cast<QWidget*>(p.obj)) {
    // A window's place and size are those it has when shown normally.
    const QRect g = w->isWindow() && (w->isMaximized() || w->isMinimized()) && w->normalGeometry().isValid()
                        ? w->normalGeometry()
                        : QRect(w->pos(), w->size());
    switch (p.pseudo) {
      case pLeft: return g.x();
      case pTop: return g.y();
      case pWidth: return g.width();
      case pHeight: return g.height();
      default: break;
    }
  }
  return p.mp.read(p.obj);
}

bool writeProp(const Prop& p, const QVariant& v) {
  if (auto* w = qobject_cast<QWidget*>(p.obj)) {
    // Converted for any widget property but used just for the geometry ones, each of which changes
    // one coordinate and keeps the other as it is.
    const int n = v.toInt();
    switch (p.pseudo) {
      case pLeft: w->move(n, w->y()); return true;
      case pTop: w->move(w->x(), n); return true;
      case pWidth: w->resize(n, w->height()); return true;
      case pHeight: w->resize(w->width(), n); return true;
      default: break;
    }
  }
  // A read-only property gives false here and is not touched.
  return p.mp.isWritable() && p.mp.write(p.obj, v);
}

bool storeSimple(TCBaseCFGFile& key, const QString& valueName, const Prop& p) {
  const QByteArray vn = u8(valueName);
  const QVariant v = readProp(p);
  switch (p.kind) {
    // A negative number is stored as its 32-bit pattern and regained by the cast in restoreSimple:
    // -8 is kept as 4294967288 and comes back as -8.
    case Kind::Int: return key.putInt(vn.constData(), static_cast<uint32_t>(v.toInt()));
    // The low 32 bits are what is kept, and restoreSimple widens them again without a sign.
    case Kind::Int64: return key.putInt(vn.constData(), static_cast<uint32_t>(v.toULongLong() & 0xFFFFFFFFu));
    case Kind::Bool: return key.putString(vn.constData(), v.toBool() ? "True" : "False");
    case Kind::Text: return key.putString(vn.constData(), v.toString().toUtf8().constData());
    case Kind::Enum: {
      // The key's name is stored rather than its number. A value without a name gives null, and
      // the entry counts as failed.
      const char* k = p.mp.enumerator().valueToKey(v.toInt());
      return k && key.putString(vn.constData(), k);
    }
    case Kind::Set: {
      // The members without brackets, as a set is written: "a,b".
      QByteArray keys = p.mp.enumerator().valueToKeys(v.toInt());
      keys.replace('|', ',');
      return key.putString(vn.constData(), keys.constData());
    }
    default: return false;
  }
}

bool restoreSimple(TCBaseCFGFile& key, const QString& valueName, const Prop& p) {
  const QByteArray vn = u8(valueName);
  switch (p.kind) {
    case Kind::Int: {
      uint32_t n = 0;
      // When getInt reports failure the write is skipped, so the property keeps its present value.
      return key.getInt(vn.constData(), n, 0) && writeProp(p, static_cast<int>(n));
    }
    case Kind::Int64: {
      uint32_t n = 0;
      return key.getInt(vn.constData(), n, 0) && writeProp(p, static_cast<qlonglong>(n));
    }
    case Kind::Bool: case Kind::Text: case Kind::Enum: case Kind::Set: {
      TCString t;
      if (!key.getText(vn.constData(), t, nullptr, kSimpleTextSize)) return false;
      if (p.kind == Kind::Text) return writeProp(p, QString::fromUtf8(t.c_str()));
      if (p.kind == Kind::Bool) {
        if (t.equalsIC("True")) return writeProp(p, true);
        if (t.equalsIC("False")) return writeProp(p, false);
        // Any other text is refused and the property stays as it was.
        return false;
      }
      bool ok = false;
      QByteArray text(t.c_str());
      int value;
      if (p.kind == Kind::Enum) {
        value = p.mp.enumerator().keyToValue(text.trimmed().constData(), &ok);
      } else {
        // Undoes the separator change of storeSimple: "a,b" becomes "a|b", the form keysToValue
        // reads.
        text.replace(',', '|');
        // A blank text means a set without members, so it is taken as 0 and marked as good without
        // asking the enumerator.
        value = text.trimmed().isEmpty() ? 0 : p.mp.enumerator().keysToValue(text.constData(), &ok);
        if (text.trimmed().isEmpty()) ok = true;
      }
      return ok && writeProp(p, value);
    }
    default: return false;
  }
}

// Names of the simple properties of an object, in type-information order.
QStringList ordPropNames(QObject* o) {
  QStringList names;
  const QMetaObject* mo = o->metaObject();
  for (int i = 0; i < mo->propertyCount(); ++i) {
    switch (kindOf(mo->property(i))) {
      case Kind::Int: case Kind::Int64: case Kind::Enum: case Kind::Set: case Kind::Bool: case Kind::Text:
      case Kind::Float:
        names << QString::fromLatin1(mo->property(i).name());
        break;
      default: break;
    }
  }
  return names;
}

// ---- the columns of an item view, as a collection of items with Width (and Caption) ----

bool columnValue(QHeaderView* h, int i, const QString& sub, TCBaseCFGFile& key, const QString& vn, bool store) {
  const QByteArray n = u8(vn);
  if (sub.compare(QLatin1String("Width"), Qt::CaseInsensitive) == 0) {
    if (store) return key.putInt(n.constData(), static_cast<uint32_t>(h->sectionSize(i)));
    uint32_t w = 0;
    if (!key.getInt(n.constData(), w, 0)) return false;
    h->resizeSection(i, static_cast<int>(w));
    return true;
  }
  if (sub.compare(QLatin1String("Caption"), Qt::CaseInsensitive) == 0 && h->model()) {
    if (store)
      return key.putString(n.constData(), h->model()->headerData(i, Qt::Horizontal).toString().toUtf8().constData());
    TCString t;
    if (!key.getText(n.constData(), t, nullptr, kSimpleTextSize)) return false;
    return h->model()->setHeaderData(i, Qt::Horizontal, QString::fromUtf8(t.c_str()));
  }
  return false;
}

QObject* findComponent(QObject* in, const QString& name) {
  if (!in || name.isEmpty()) return nullptr;
  // findChild searches at any depth, so a name need not belong to a direct child.
  return in->findChild<QObject*>(name);
}

// The form (or other top-level object) a component belongs to.
QObject* topOwner(QObject* o) {
  // A window has no owner above it and gives null, so a reference to a window is stored by its own
  // name alone.
  if (auto* w = qobject_cast<QWidget*>(o)) return w->isWindow() ? nullptr : w->window();
  QObject* p = o->parent();
  if (!p) return nullptr;
  while (p->parent()) p = p->parent();
  return p;
}

}  // namespace

void cstNoRestoreComponens(bool on) { noRestoreFlag() = on; }
bool cstNoRestore() { return noRestoreFlag(); }

TCCompStorage::TCCompStorage(QObject* owner) : QObject(owner), root_(owner) {
  // The owner's name is copied as it is now. If it is still empty, getValName() asks the parent
  // each time instead, so a name set later is used.
  if (owner && valueName_.isEmpty()) valueName_ = owner->objectName();
  installEventHandlers();
}

TCCompStorage::~TCCompStorage() {
  closeRegKey();
  removeEventHandlers();
}

// Gives null when the parent is only part of a window. No events are hooked then, and the code
// that uses the storage has to call store() and restore() itself.
QWidget* TCCompStorage::ownerForm() const {
  auto* w = qobject_cast<QWidget*>(parent());
  return w && w->isWindow() ? w : nullptr;
}

// Unlike ownerForm(), this climbs to the enclosing window, so a storage placed on a frame can
// still keep that window's position.
QWidget* TCCompStorage::positionForm() const {
  auto* w = qobject_cast<QWidget*>(parent());
  return w != nullptr ? w->window() : nullptr;
}

void TCCompStorage::installEventHandlers() {
  // hooked_ makes repeated calls harmless and tells removeEventHandlers() whether there is a
  // filter to take off.
  if (manual_ || hooked_) return;
  if (QWidget* form = ownerForm()) {
    form->installEventFilter(this);
    hooked_ = true;
  }
}

void TCCompStorage::removeEventHandlers() {
  if (!hooked_) return;
  if (QWidget* form = ownerForm()) form->removeEventFilter(this);
  hooked_ = false;
}

bool TCCompStorage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent()) {
    switch (event->type()) {
      case QEvent::Show:
        // Restoring happens once in the object's life; a form hidden and shown again keeps what
        // the user has changed meanwhile.
        if (!restoredOnce_) {
          restoredOnce_ = true;
          OnFormCreate();
        }
        break;
      case QEvent::Close:
        // The filter runs before the form handles the event, so the state is stored even if the
        // form then refuses to close.
        OnFormClose();
        break;
      case QEvent::Hide:
        // A dialog that ends hides without a close event.
        if (!event->spontaneous()) OnFormClose();
        break;
      default: break;
    }
  }
  // False lets the event go on to the form.
  return false;
}

void TCCompStorage::OnFormCreate() {
  // The mode is tested again here, so switching to manual after the filter was installed still
  // stops the automatic work.
  if (!manual_) restore();
}

void TCCompStorage::OnFormClose() {
  if (!manual_) store();
}

void TCCompStorage::SetRootComponent(QObject* root) {
  // Entries are looked up below this object; with a null root resolve() refuses all of them.
  root_ = root;
  if (valueName_.isEmpty() && root) valueName_ = root->objectName();
}

QString TCCompStorage::getValName() const {
  // The macro and an empty name both stand for the parent's current object name.
  if (valueName_.isEmpty() || valueName_ == QLatin1String(kFormNameMacro))
    return parent() ? parent()->objectName() : QString();
  return valueName_;
}

QString TCCompStorage::keyPath() const {
  QString k = regKey_;
  // Exactly one separator is wanted between the parts: "Software\App" with "\Form1" or "Form1"
  // gives "Software\App\Form1".
  if (!k.endsWith(QLatin1Char('\\'))) k += QLatin1Char('\\');
  QString v = getValName();
  if (v.startsWith(QLatin1Char('\\'))) v.remove(0, 1);
  return k + v;
}

bool TCCompStorage::createRegKey(bool readOnly) {
  // Reading opens the key read-only, while writing asks for it to be created. key_ is the one
  // handle that the storing and loading calls share.
  return key_.openKey(ZREG_HKEY_CURRENT_USER, u8(keyPath()).constData(), readOnly ? REGKEY_READ_ONLY : REGKEY_CREATE);
}

void TCCompStorage::closeRegKey() { key_.close(); }

bool TCCompStorage::openSubKey(TCRegKey& key, const QString& name, bool readOnly) const {
  // The full path is opened from the root again, so a subkey does not depend on key_ being open.
  return key.openKey(ZREG_HKEY_CURRENT_USER, u8(keyPath() + QLatin1Char('\\') + name).constData(),
                     readOnly ? REGKEY_READ_ONLY : REGKEY_CREATE);
}

bool TCCompStorage::store() {
  if (!createRegKey(false)) return false;
  storeFormsStateAndPostion();
  bool all = true;
  // One entry that fails does not stop the rest; it only turns the result to false.
  for (const QString& entry : storedProps_)
    if (!saveComponentProperty(entry)) all = false;
  closeRegKey();
  return all;
}

bool TCCompStorage::restore() {
  // Suppressed restoring counts as success, and the registry is not opened.
  if (noRestoreFlag()) return true;
  if (!createRegKey(true)) return false;
  restoreFormsStateAndPostion();
  // Results of single entries are ignored, since a value not stored before is no error. False
  // means that the key could not be opened.
  for (const QString& entry : storedProps_) loadComponentProperty(entry);
  closeRegKey();
  return true;
}

// Opens and closes key_ itself, so it must not be called while store() or restore() is running:
// closing would cut off their remaining entries.
bool TCCompStorage::saveString(const char* text, const char* valueName) {
  if (!createRegKey(false)) return false;
  const bool ok = key_.putString(valueName, text);
  closeRegKey();
  return ok;
}

bool TCCompStorage::saveString(const QString& text, const QString& valueName) {
  return saveString(u8(text).constData(), u8(valueName).constData());
}

bool TCCompStorage::saveInt(uint32_t value, const char* valueName) {
  if (!createRegKey(false)) return false;
  const bool ok = key_.putInt(valueName, value);
  closeRegKey();
  return ok;
}

TCString TCCompStorage::loadString(const char* valueName, const char* def) {
  // The default is put in first, so it is also the answer when the key does not open.
  TCString out(def);
  if (!createRegKey(true)) return out;
  key_.getText(valueName, out, def, kSingleTextSize);
  closeRegKey();
  return out;
}

uint32_t TCCompStorage::loadInt(const char* valueName, uint32_t def) {
  uint32_t v = def;
  if (!createRegKey(true)) return def;
  key_.getInt(valueName, v, def);
  closeRegKey();
  return v;
}

void TCCompStorage::storeFormsStateAndPostion() {
  QWidget* form = positionForm();
  if (!form) return;
  const QString name = form->objectName();
  if (storePosition_) {
    for (const char* p : {"Left", "Top", "Width", "Height"}) {
      Prop prop;
      // The result needs no check: the form is a widget, and these four names are in findProp's
      // geometry table.
      findProp(form, QLatin1String(p), prop);
      storeSimple(key_, name + QLatin1Char('.') + QLatin1String(p), prop);
    }
  }
  if (storeState_) {
    const Qt::WindowStates s = form->windowState();
    // A full-screen window is stored as maximized. Its text is written apart from the position, so
    // a maximized window keeps its normal geometry as well.
    const char* text = (s & (Qt::WindowMaximized | Qt::WindowFullScreen)) ? "wsMaximized"
                       : (s & Qt::WindowMinimized)                        ? "wsMinimized"
                                                                          : "wsNormal";
    key_.putString(u8(name + QLatin1String(".WindowState")).constData(), text);
  }
}

void TCCompStorage::restoreFormsStateAndPostion() {
  QWidget* form = positionForm();
  if (!form) return;
  const QString name = form->objectName();
  if (storePosition_) {
    // The present geometry is the starting point, so a value that cannot be read leaves that
    // coordinate unchanged.
    int v[4] = {form->x(), form->y(), form->width(), form->height()};
    const char* names[4] = {"Left", "Top", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
      uint32_t n = 0;
      if (key_.getInt(u8(name + QLatin1Char('.') + QLatin1String(names[i])).constData(), n, 0))
        v[i] = static_cast<int>(n);
    }
    const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    const QSize sz = screen ? screen->geometry().size() : QSize(1024, 768);
    int& left = v[0];
    int& top = v[1];
    int& width = v[2];
    int& height = v[3];
    // Keep the window reachable on this screen, whatever screen it was stored on.
    if (left < 0 || left > sz.width() - 10) left = 1;
    if (top < 0 || top > sz.height() - 10) top = 1;
    if (height <= 0) height = 400;
    if (width <= 0) width = 600;
    // With left 1 and width 2000 on a 1920 screen, 2001 exceeds 1920 and the width becomes 1910. A
    // window further right may reach over the edge, as enough of it stays in view.
    if (left < 5 && left + width > sz.width()) width = sz.width() - 10;
    if (top < 5 && top + height > sz.height() - 10) height = sz.height() - 55;
    form->move(left, top);
    form->resize(width, height);
  }
  // The state follows the move and resize, so the restored geometry is there for the window to
  // return to from maximized.
  if (storeState_) {
    TCString t;
    if (key_.getText(u8(name + QLatin1String(".WindowState")).constData(), t, nullptr, kSimpleTextSize)) {
      if (t.equalsIC("wsMaximized"))
        form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
      else if (t.equalsIC("wsMinimized"))
        form->setWindowState(form->windowState() | Qt::WindowMinimized);
      else if (t.equalsIC("wsNormal"))
        form->setWindowState(form->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    }
  }
}

bool TCCompStorage::resolve(const QString& entry, QObject*& component, QString& propPart, QString& prefix) const {
  const QStringList parts = entry.split(QLatin1Char('.'));
  if (entry.isEmpty() || parts.isEmpty() || !root_) return false;
  prefix.clear();
  // One part names a property of the root, and two name a component and its property. With
  // "Panel.Edit.Text" the search goes from the root to Panel and then to Edit, and the prefix is
  // "Panel.".
  if (parts.size() == 1) {
    component = root_;
  } else if (parts.size() == 2) {
    component = findComponent(root_, parts[0]);
  } else {
    component = root_;
    for (int i = 0; i + 1 < parts.size() && component; ++i) component = findComponent(component, parts[i]);
    // The component's own name is left out of the prefix because resolveProp adds it, giving
    // "Panel.Edit.Text" as the value name.
    for (int i = 0; i + 2 < parts.size(); ++i) prefix += parts[i] + QLatin1Char('.');
  }
  propPart = parts.last();
  return component != nullptr && !propPart.isEmpty();
}

bool TCCompStorage::saveComponentProperty(const QString& entry) {
  QObject* c = nullptr;
  QString prop, prefix;
  return resolve(entry, c, prop, prefix) && storeComponentProperty(c, prop, prefix);
}

bool TCCompStorage::loadComponentProperty(const QString& entry) {
  QObject* c = nullptr;
  QString prop, prefix;
  return resolve(entry, c, prop, prefix) && restoreComponentProperty(c, prop, prefix);
}

namespace {

void splitPropPart(const QString& part, QString& name, QStringList& subs) {
  const int colon = part.indexOf(QLatin1Char(':'));
  // The sub-properties follow a colon: "Columns:[Width,Caption]" gives the name "Columns" and the
  // two subs Width and Caption. Without a colon the list is empty and the callers choose their
  // defaults.
  name = colon < 0 ? part : part.left(colon);
  QString list = colon < 0 ? QString() : part.mid(colon + 1);
  if (list.size() > 2 && list.startsWith(QLatin1Char('['))) list = list.mid(1, list.size() - 2);
  subs.clear();
  for (const QString& s : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) subs << s.trimmed();
}

// The property a "name(sub,sub)" part names on the component, its value name under the prefix
// and the sub-properties asked for; false when the component has no such property.
bool resolveProp(QObject* component, const QString& propPart, const QString& prefix, QStringList& subs, QString& vn,
                 Prop& p) {
  QString name;
  splitPropPart(propPart, name, subs);
  vn = prefix + component->objectName() + QLatin1Char('.') + name;
  return findProp(component, name, p);
}

}  // namespace

// The caller must have opened key_, as store() does, because simple values and component
// references go there. The other kinds open a subkey named after the value.
bool TCCompStorage::storeComponentProperty(QObject* component, const QString& propPart, const QString& prefix) {
  QStringList subs;
  QString vn;
  Prop p;
  if (!resolveProp(component, propPart, prefix, subs, vn, p)) return false;

  switch (p.kind) {
    case Kind::StringList: {
      TCRegKey sub;
      if (!openSubKey(sub, vn, false)) return false;
      const QStringList lines = readProp(p).toStringList();
      // The count bounds the later reading, so lines left over from a longer list stored earlier
      // do not come back.
      if (!sub.putInt("Count", static_cast<uint32_t>(lines.size()))) return false;
      for (int i = 0; i < lines.size(); ++i)
        if (!sub.putString(QByteArray("str").append(QByteArray::number(i).rightJustified(3, '0')).constData(),
                           lines[i].toUtf8().constData()))
          return false;
      return true;
    }
    case Kind::Columns: {
      QHeaderView* h = columnHeader(component);
      // A view without columns has nothing to keep and counts as success.
      if (!h || h->count() == 0) return true;
      TCRegKey sub;
      if (!openSubKey(sub, vn, false)) return false;
      const QStringList names = subs.isEmpty() ? QStringList{QStringLiteral("Width")} : subs;
      for (int i = 0; i < h->count(); ++i)
        for (const QString& s : names)
          if (!columnValue(h, i, s, sub, QString::asprintf("Item%03d.", i) + s, true)) return false;
      return true;
    }
    case Kind::Object: {
      QObject* ref = readProp(p).value<QObject*>();
      if (!ref) return false;
      // An object with a parent, or any widget, lives independently of this property, so its name
      // is stored. An object with neither belongs to the property, and its values are stored
      // instead.
      if (ref->parent() || qobject_cast<QWidget*>(ref)) {
        // A component: stored by name, with its form's name when it lives on another form.
        QObject* owner = topOwner(ref);
        // On the root's own form the text is "Edit1"; on another form it is "Form2.Edit1", and the
        // dot tells the restoring side where to search.
        const QString text = owner && owner != root_ ? owner->objectName() + QLatin1Char('.') + ref->objectName()
                                                     : ref->objectName();
        return key_.putString(u8(vn).constData(), u8(text).constData());
      }
      TCRegKey sub;
      if (!openSubKey(sub, vn, false)) return false;
      // Without an explicit list, all simple properties of the object are taken, and the first
      // that cannot be stored ends the work with false.
      for (const QString& s : subs.isEmpty() ? ordPropNames(ref) : subs) {
        Prop sp;
        if (!findProp(ref, s, sp) || !storeSimple(sub, s, sp)) return false;
      }
      return true;
    }
    default: return storeSimple(key_, vn, p);
  }
}

// Like its storing counterpart it needs key_ open for simple values and references; restore() sees
// to that.
bool TCCompStorage::restoreComponentProperty(QObject* component, const QString& propPart, const QString& prefix) {
  QStringList subs;
  QString vn;
  Prop p;
  if (!resolveProp(component, propPart, prefix, subs, vn, p)) return false;

  switch (p.kind) {
    case Kind::StringList: {
      TCRegKey sub;
      uint32_t count = 0;
      if (!openSubKey(sub, vn, true) || !sub.getInt("Count", count, 0)) return false;
      QStringList lines;
      bool ok = true;
      for (uint32_t i = 0; i < count; ++i) {
        TCString line;
        if (!sub.getText(QByteArray("str").append(QByteArray::number(i).rightJustified(3, '0')).constData(), line,
                         nullptr, kLineSize)) {
          // The lines read before the gap are still written to the property below, and the result
          // tells that the list is incomplete.
          ok = false;
          break;
        }
        lines << QString::fromUtf8(line.c_str());
      }
      writeProp(p, lines);
      return ok;
    }
    case Kind::Columns: {
      QHeaderView* h = columnHeader(component);
      if (!h || h->count() == 0) return true;
      TCRegKey sub;
      if (!openSubKey(sub, vn, true)) return false;
      const QStringList names = subs.isEmpty() ? QStringList{QStringLiteral("Width")} : subs;
      bool ok = true;
      for (int i = 0; i < h->count(); ++i)
        for (const QString& s : names)
          if (!columnValue(h, i, s, sub, QString::asprintf("Item%03d.", i) + s, false)) ok = false;
      return ok;
    }
    case Kind::Object: {
      QObject* current = readProp(p).value<QObject*>();
      // The object now held decides the branch by the same test as in storing. Its values are
      // filled in place and no new object is created.
      if (current && !current->parent() && !qobject_cast<QWidget*>(current)) {
        TCRegKey sub;
        if (!openSubKey(sub, vn, true)) return false;
        for (const QString& s : subs.isEmpty() ? ordPropNames(current) : subs) {
          Prop sp;
          if (!findProp(current, s, sp) || !restoreSimple(sub, s, sp)) return false;
        }
        return true;
      }
      TCString text;
      // An empty name is treated like a missing one, so the property keeps its present reference.
      if (!key_.getText(u8(vn).constData(), text, nullptr, kReferenceSize) || text.isEmpty()) return false;
      const QString ref = QString::fromUtf8(text.c_str());
      QObject* found = nullptr;
      const int dot = ref.indexOf(QLatin1Char('.'));
      if (dot >= 0) {
        const QString formName = ref.left(dot);
        // The other form must already exist when this runs. If several windows bear the name, the
        // search goes on until one of them contains the component.
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == formName && (found = findComponent(w, ref.mid(dot + 1)))) break;
      } else {
        found = findComponent(parent(), ref);
      }
      if (!found) return false;
      return writeProp(p, QVariant::fromValue(found));
    }
    default: return restoreSimple(key_, vn, p);
  }
}
