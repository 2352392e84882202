/*
 * Shows the content of a key container as a tree of certificates, requests, private keys and
 * storage keys, with an HTML page for the selected node beside it, and deletes the selected entry
 * after confirmation. showContainer stores the container and buildContentsTree fills the tree from
 * its lists; the nodes carry raw pointers to the container's objects, which tv1Change turns into a
 * page. deleteSelected picks the routine by the node's parent group, and that routine changes the
 * container and calls its update. The tree is rebuilt after each such attempt, so node pointers
 * must not be kept across a deletion.
 */
#include "workspace/CtxListsViewFrame.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QHBoxLayout>
#include <QMenu>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>

#include "compstate/CompStorage.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "translation/FormsTranslation.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/error_texts.h"

namespace {

// Set on certificate and request nodes, and on private-key nodes as their related object, which
// may be null. The tree does not own it.
constexpr int kObjectRole = Qt::UserRole + 1;   // TZeX509Base* of the node
constexpr int kStorageRole = Qt::UserRole + 2;  // TCPrivateKey* of a storage-key node
// More than decoration: deletePrivateKey reads it back to tell a key-agreement key from a
// signature key. It is -1 where a node has no picture.
constexpr int kImageRole = Qt::UserRole + 3;    // image index of the node

const char* const kGreenHint =
    "<center><font color=\"green\"><b>Для просмотра выделите требуемый объект</b></font></center>";
const char* const kMaroonHint =
    "<center><font color=\"maroon\"><b>Отсутствует связанный PKI-объект</b></font></center>";

// Callers fill %1, %2 and so on after this call, so the marks have to survive in the text it
// returns.
QString tr8(const char* text) { return zmrTranslateStringUN(QString::fromUtf8(text)); }
QString q(const TCString& s) { return QString::fromUtf8(s.c_str()); }
// A null pointer gives an empty string, so error texts and captions can be passed straight in.
QString q(const char* s) { return QString::fromUtf8(s ? s : ""); }

// Counts the node itself: a top-level node is 1, the "Сертификаты" group 2, a certificate in it 3.
// Storage keys sit directly under their top-level group and so have depth 2. A null node gives 0.
int depthOf(QTreeWidgetItem* node) {
  int d = 0;
  for (QTreeWidgetItem* p = node; p != nullptr; p = p->parent()) ++d;
  return d;
}

// Anything but mrYes counts as a refusal.
bool yes(const QString& text) {
  return messageViewDlg(text, mtConfirmation, msgBtn(mbYes) | msgBtn(mbNo)) == mrYes;
}
void errorBox(const QString& text) { messageViewDlg(text, mtError, msgBtn(mbOK)); }
void infoBox(const QString& text) { messageViewDlg(text, mtInformation, msgBtn(mbOK)); }

// The pictures of the image indices, from the style's standard icons.
QIcon imageOf(int index) {
  QStyle* st = QApplication::style();
  switch (index) {
    case TCtxListsViewFrame::kImgActKeys: return st->standardIcon(QStyle::SP_DialogApplyButton);
    case TCtxListsViewFrame::kImgCerts: return st->standardIcon(QStyle::SP_FileDialogDetailedView);
    case TCtxListsViewFrame::kImgNewKeys: return st->standardIcon(QStyle::SP_ArrowForward);
    case TCtxListsViewFrame::kImgReqs: return st->standardIcon(QStyle::SP_FileDialogContentsView);
    case TCtxListsViewFrame::kImgKaKey: return st->standardIcon(QStyle::SP_DriveNetIcon);
    case TCtxListsViewFrame::kImgSignKey: return st->standardIcon(QStyle::SP_DialogSaveButton);
    case TCtxListsViewFrame::kImgPrevKeys: return st->standardIcon(QStyle::SP_BrowserReload);
    default: return QIcon();
  }
}

// Index and icon are set together so that the stored number matches what the user sees.
void setImage(QTreeWidgetItem* node, int index) {
  node->setData(0, kImageRole, index);
  node->setIcon(0, imageOf(index));
}

}  // namespace

int nodeImage(QTreeWidgetItem* node) { return node ? node->data(0, kImageRole).toInt() : -1; }

// Gives null for a null node and for nodes without the role, such as groups and storage keys.
TZeX509Base* nodeObject(QTreeWidgetItem* node) {
  return node ? static_cast<TZeX509Base*>(node->data(0, kObjectRole).value<void*>()) : nullptr;
}

// With a null csp the tree stays empty and the maroon hint is shown until showContainer is called.
// The widgets, menu and actions have this frame as Qt ancestor and are freed with it.
TCtxListsViewFrame::TCtxListsViewFrame(QWidget* owner, TZeX509Csp* csp) : QFrame(owner) {
  setObjectName(QStringLiteral("CtxListsViewFrame"));
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  spl1 = new QSplitter(this);
  spl1->setObjectName(QStringLiteral("spl1"));
  tv1 = new QTreeWidget(spl1);
  tv1->setObjectName(QStringLiteral("tv1"));
  tv1->setHeaderHidden(true);
  tv1->setIndentation(19);
  tv1->setSelectionBehavior(QAbstractItemView::SelectRows);
  tv1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tv1->setContextMenuPolicy(Qt::CustomContextMenu);
  // The selection stays visible, on its own background, while the tree has no focus.
  tv1->setStyleSheet(QStringLiteral("QTreeView::item:selected:!active { background: #CCDAE8; color: palette(button-text); }"));
  htmlvwr1 = new QTextBrowser(spl1);
  htmlvwr1->setObjectName(QStringLiteral("htmlvwr1"));
  htmlvwr1->setFont(QFont(QStringLiteral("Tahoma"), 8));
  setHtmlViewerColor(htmlvwr1);
  spl1->addWidget(tv1);
  spl1->addWidget(htmlvwr1);
  spl1->setSizes({295, 600});
  lay->addWidget(spl1);

  pm1 = new QMenu(this);
  pm1->setObjectName(QStringLiteral("pm1"));
  auto item = [this](const char* name) {
    auto* a = new QAction(this);
    a->setObjectName(QString::fromLatin1(name));
    pm1->addAction(a);
    return a;
  };
  saveMI = item("saveMI");
  pm1->addSeparator();
  statusMI = item("statusMI");
  pm1->addSeparator();
  deleteMI = item("deleteMI");
  pm1->addSeparator();
  ChangeMI = item("ChangeMI");
  addEncodeMI = item("addEncodeMI");
  ActLockMI = item("ActLockMI");
  // Making the clicked node current first lets canDelete and deleteSelected, which read
  // currentItem, act on the node under the mouse. A click on empty space keeps the current node,
  // and the menu still opens.
  connect(tv1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (QTreeWidgetItem* it = tv1->itemAt(at)) tv1->setCurrentItem(it);  // a right click selects
    pm1->popup(tv1->viewport()->mapToGlobal(at));
  });

  cmpstrg1 = new TCCompStorage(this);
  cmpstrg1->setObjectName(QStringLiteral("cmpstrg1"));
  cmpstrg1->SetRegKey(QStringLiteral("Software\\Zelmar\\CX509"));
  cmpstrg1->SetValueName(QStringLiteral("%FORMNAME%"));
  cmpstrg1->SetStoredProps({QStringLiteral("tv1.Width")});

  if (csp != nullptr) showContainer(csp->ctx());
  else buildContentsTree();
}

void TCtxListsViewFrame::showText(const char* html) { htmlvwr1->setHtml(tr8(html)); }

// A null container empties the tree. Call this again when another container is to be shown, since
// the nodes point into the one given here.
void TCtxListsViewFrame::showContainer(TCBaseUserKeysContext* container) {
  container_ = container;
  buildContentsTree();
}

// A null parent makes a top-level node. An image of -1 leaves the node without an icon.
QTreeWidgetItem* TCtxListsViewFrame::addGroup(QTreeWidgetItem* parent, const char* caption, int image) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tv1);
  node->setText(0, tr8(caption));
  setImage(node, image);
  return node;
}

// Entries that do not give an object of the wanted kind are skipped, so a row's position in the
// group need not equal its index in the list.
void TCtxListsViewFrame::addObjects(QTreeWidgetItem* group, TCSBaseKeysList* list, bool certificates) {
  for (int i = 0; i < list->count(); ++i) {
    TCX509ObjBuffer* buffer = list->asObjBuffer(i);
    TZeX509Base* object = certificates ? static_cast<TZeX509Base*>(list->asX509(i))
                                       : static_cast<TZeX509Base*>(list->asTZeX509Req(i));
    if (object == nullptr) continue;
    auto* node = new QTreeWidgetItem(group);
    // Entries flagged ZEX_KF_VOLATILE read "@Name", the others "Name (key ID)".
    const bool onToken = buffer != nullptr && (buffer->getFlags() & ZEX_KF_VOLATILE) != 0;
    node->setText(0, onToken ? QStringLiteral("@") + q(object->commonName())
                             : QStringLiteral("%1 (%2)").arg(q(object->commonName()), q(object->getKeyIDStr())));
    // The pointer is a TZeX509Base* before it becomes void*, because nodeObject casts back to
    // exactly that type. Storing a derived pointer directly could yield a wrong address.
    node->setData(0, kObjectRole, QVariant::fromValue(static_cast<void*>(object)));
    setImage(node, nodeImage(group));
  }
}

// Finds the object that belongs to a private key, preferring the certificate, then the request,
// then whatever the buffer holds. The argument must really point to a TCPrivateEVPKey, as the cast
// from void* cannot check it.
TZeX509Base* TCtxListsViewFrame::relatedObject(const void* privateKey) const {
  if (container_ == nullptr || privateKey == nullptr) return nullptr;
  TCX509ObjBuffer* b = container_->findRelatedPKIObject(static_cast<const TCPrivateEVPKey*>(privateKey));
  if (b == nullptr) return nullptr;
  if (b->asX509() != nullptr) return b->asX509();
  return b->asReq() != nullptr ? static_cast<TZeX509Base*>(b->asReq()) : b->object();
}

// The node gets no pointer to the key itself; deletePrivateKey finds the key again from the hex ID
// in the text and the picture. A change to either has to be made there too.
void TCtxListsViewFrame::addPrivateKeys(QTreeWidgetItem* group, TCSBaseKeysList* list) {
  for (int i = 0; i < list->count(); ++i) {
    TCPrivateEVPKey* key = list->asPrivateKey(i);
    if (key == nullptr) continue;
    auto* node = new QTreeWidgetItem(group);
    const QString text = q(key->getID()->asHex());
    node->setText(0, key->isVolatile() ? QStringLiteral("@") + text : text);
    setImage(node, (key->getFlags() & ZEX_KF_KEY_AGREEMENT) ? kImgKaKey : kImgSignKey);
    // Null when the container has no related object; selecting such a key then shows the maroon
    // hint.
    node->setData(0, kObjectRole, QVariant::fromValue(static_cast<void*>(relatedObject(key))));
  }
}

void TCtxListsViewFrame::addStorageKeys(QTreeWidgetItem* group, TCSBaseKeysList* list) {
  for (int i = 0; i < list->count(); ++i) {
    TCPrivateKey* key = list->asGOSTKey(i);
    if (key == nullptr) continue;
    auto* node = new QTreeWidgetItem(group);
    node->setText(0, q(key->getID()->asHex()));
    node->setData(0, kImageRole, -1);
    // Unlike a private key, a storage key is kept by pointer, and deleteStorageKey looks for that
    // same address in the list.
    node->setData(0, kStorageRole, QVariant::fromValue(static_cast<void*>(key)));
  }
}

void TCtxListsViewFrame::buildContentsTree() {
  // These point to items that clear() below deletes, so they are reset first. Each stays null
  // unless its group is created again, which is why other methods test them before comparing
  // parents.
  certsNode_ = reqsNode_ = actKeysNode_ = newKeysNode_ = prevKeysNode_ = storageKeysNode_ = nullptr;
  selectedObject_ = nullptr;
  // Keeps the tree's signals back while items go and come, so no handler sees a half-built tree.
  // The former state is restored at the end rather than simply switched on.
  const bool blocked = tv1->blockSignals(true);
  tv1->clear();
  if (container_ != nullptr) {
    QTreeWidgetItem* pub = addGroup(nullptr, "Открытые ключи", -1);
    if (container_->ctx_CertificatesList()->count() > 0) {
      certsNode_ = addGroup(pub, "Сертификаты", kImgCerts);
      addObjects(certsNode_, container_->ctx_CertificatesList(), true);
    }
    if (container_->ctx_RequestsList()->count() > 0) {
      reqsNode_ = addGroup(pub, "Запросы", kImgReqs);
      addObjects(reqsNode_, container_->ctx_RequestsList(), false);
      reqsNode_->setExpanded(true);
    }
    pub->setExpanded(true);
    QTreeWidgetItem* priv = addGroup(nullptr, "Личные ключи", -1);
    // Holds the addresses of the members, so one loop can both fill the three groups and record
    // their nodes.
    struct { QTreeWidgetItem** node; TCSBaseKeysList* list; const char* caption; int image; } groups[] = {
        {&actKeysNode_, container_->ctx_ActKeysList(), "Действующие", kImgActKeys},
        {&newKeysNode_, container_->ctx_NewKeysList(), "Очередные", kImgNewKeys},
        {&prevKeysNode_, container_->ctx_PrevEncodeKeysList(), "Предыдущие", kImgPrevKeys},
    };
    for (auto& g : groups) {
      // A null or empty list makes no group and leaves its member null.
      if (g.list == nullptr || g.list->count() == 0) continue;
      *g.node = addGroup(priv, g.caption, g.image);
      addPrivateKeys(*g.node, g.list);
      (*g.node)->setExpanded(true);
    }
    if (container_->ctx_StorageKeysList()->count() > 0) {
      // Top level, not under "Личные ключи", so its keys lie one level higher than private keys
      // and need their own checks wherever depth is tested.
      storageKeysNode_ = addGroup(nullptr, "Ключи хранения", -1);
      addStorageKeys(storageKeysNode_, container_->ctx_StorageKeysList());
      storageKeysNode_->setExpanded(true);
    }
    priv->setExpanded(true);
    showText(kGreenHint);
  } else {
    showText(kMaroonHint);
  }
  // Runs last because it needs the finished nodes and the current storageKeysNode_.
  paintItems();
  tv1->blockSignals(blocked);
}

// Key-agreement-only objects stand out on a light background.
void TCtxListsViewFrame::paintItems() {
  QTreeWidgetItemIterator it(tv1);
  for (; *it; ++it) {
    QTreeWidgetItem* node = *it;
    TZeX509Base* object = nodeObject(node);
    const bool underStorage = storageKeysNode_ != nullptr && node->parent() == storageKeysNode_;
    if (object != nullptr && !underStorage) {
      const unsigned f = object->getFlags();
      // The first bit must be set and the second clear: 0x10000 is painted, 0x30000 and 0x20000
      // are not. A private-key node is painted by the flags of its related object, not its own.
      if ((f & 0x10000) != 0 && (f & 0x20000) == 0) node->setBackground(0, QColor(0xDC, 0xEA, 0xF8));
    }
  }
}

// Fills the page for the node and remembers its object in selectedObject_, which is null for
// groups, storage keys and keys without a related object. deletePrivateKey later takes the owner's
// name from it.
void TCtxListsViewFrame::tv1Change(QTreeWidgetItem* node) {
  selectedObject_ = nullptr;
  // Depth above 2 takes in certificates, requests and private keys; groups and storage keys fall
  // through to the code below.
  if (node != nullptr && node->isSelected() && depthOf(node) > 2) {
    if (TZeX509Base* object = nodeObject(node)) {
      selectedObject_ = object;
      TCString html;
      object->getView(html, false);
      htmlvwr1->setHtml(q(html));
    } else if (storageKeysNode_ == nullptr || node->parent() != storageKeysNode_) {
      showText(kMaroonHint);
    }
    return;
  }
  if (node != nullptr && storageKeysNode_ != nullptr && node->parent() == storageKeysNode_) {
    auto* key = static_cast<TCPrivateKey*>(node->data(0, kStorageRole).value<void*>());
    // The text is written in printf style but filled by hand, so the doubled percent sign is
    // undone first: width=25%% becomes width=25%. The %s and %d marks are not affected by that.
    const QString page =
        tr8("<br><table width=25%%><tr><td><b>ID ключа:</b></td><td><font color=navy>%s</font></td></tr><tr><td>"
            "<b>Длина:</b></td><td><font color=navy>%d бит</font></td></tr></table>")
            .replace(QStringLiteral("%%"), QStringLiteral("%"));
    QString out = page;
    // Replaces the two characters of the first %s. The inserted ID is hex and holds no percent
    // sign, so the search for %d that follows cannot hit it.
    out.replace(out.indexOf(QStringLiteral("%s")), 2, node->text(0));
    // getSize is multiplied by 8 for the length in bits: 32 gives 256. A null key shows 0.
    out.replace(out.indexOf(QStringLiteral("%d")), 2, QString::number(key ? key->getSize() * 8 : 0));
    htmlvwr1->setHtml(out);
    return;
  }
  showText(kGreenHint);
}

// True for nodes at depth 3, which are certificates, requests and private keys, and for storage
// keys, which lie at depth 2. Groups cannot be deleted.
bool TCtxListsViewFrame::canDelete() const {
  QTreeWidgetItem* node = tv1->currentItem();
  if (node == nullptr) return false;
  if (depthOf(node) == 3) return true;
  return storageKeysNode_ != nullptr && node->parent() == storageKeysNode_;
}

// The parent group decides both the routine and the list it works on. The result is true only if
// the entry was deleted and the container updated; a refused confirmation gives false.
bool TCtxListsViewFrame::deleteSelected() {
  QTreeWidgetItem* node = tv1->currentItem();
  if (node == nullptr || container_ == nullptr) return false;
  bool done = false;
  QTreeWidgetItem* parent = node->parent();
  if (storageKeysNode_ != nullptr && parent == storageKeysNode_) {
    done = deleteStorageKey(node, container_->ctx_StorageKeysList());
  } else if (depthOf(node) == 3 && parent != nullptr && (parent == certsNode_ || parent == reqsNode_)) {
    done = deleteObject(node);
  } else if (parent != nullptr && parent == actKeysNode_) {
    done = deletePrivateKey(node, container_->ctx_ActKeysList());
  } else if (parent != nullptr && parent == newKeysNode_) {
    done = deletePrivateKey(node, container_->ctx_NewKeysList());
  } else if (parent != nullptr && parent == prevKeysNode_) {
    done = deletePrivateKey(node, container_->ctx_PrevEncodeKeysList());
  }
  // Done whatever the outcome: a deletion can change which object a remaining key relates to, and
  // the nodes may hold pointers to freed objects. The local node and parent are invalid from here
  // on.
  buildContentsTree();
  return done;
}

// Deletes a certificate or a request and, if the user agrees, the private keys related to it. The
// name, kind and key ID are copied beforehand, so the messages after the deletion do not touch the
// object.
bool TCtxListsViewFrame::deleteObject(QTreeWidgetItem* node) {
  TZeX509Base* object = nodeObject(node);
  if (object == nullptr) return false;
  const QString owner = q(object->commonName());
  const int kind = object->getClass();
  if (!yes(tr8("Подтвердите удаление %1 ключей владельца \"%2\".").arg(q(object->gi_caption()), owner)))
    return false;
  // A private key whose related object this is: the first other node carrying the same object.
  bool withKeys = false;
  QTreeWidgetItemIterator it(tv1);
  for (; *it; ++it) {
    // Private-key nodes carry their related object, so the same pointer on a second node means
    // such a key exists. The question is asked once, even if several keys share the object.
    if (*it != node && nodeObject(*it) == object) {
      withKeys = yes(tr8("Удалить личные ключи, связанные с  %1 ключей владельца \"%2\"?")
                         .arg(tr8(kind == 2 ? "сертификатом" : "запросом на сертификат"), owner));
      break;
    }
  }
  const TCIdentifier id(object->getKeyID());
  ZEXSTATUS st;
  // With the keys included one call by key ID replaces the separate deletion; otherwise kind 2 is
  // a certificate and anything else is handled as a request.
  if (withKeys) st = container_->deleteAllKeyData(id);
  else if (kind == 2) st = container_->deleteCertificate(id);
  else st = container_->deleteRequest(id, false);
  // The container is updated only after a successful deletion. Its status replaces the first one,
  // so a failure of either step ends in the same error box.
  if (!zexIsError(st)) st = container_->update();
  selectedObject_ = nullptr;
  if (zexIsError(st)) {
    errorBox(tr8("Удаление %1 ключей владельца \"%2\". %3!")
                 .arg(q(getZeXGI_caption(kind)), owner, q(ZeXGetErrorText(st))));
    return false;
  }
  infoBox(tr8("%1, владелец - \"%2\", ").arg(q(getZeXCaption(kind, false)), owner) +
          tr8(withKeys ? "и связанные с ним личные ключи успешно удалены из контейнера."
                       : "успешно удален из контейнера."));
  return true;
}

bool TCtxListsViewFrame::deletePrivateKey(QTreeWidgetItem* node, TCSBaseKeysList* list) {
  QString text = node->text(0);
  // The "@" of a volatile key is not part of the ID: "@0A1B" is looked up as "0A1B".
  if (text.startsWith(QLatin1Char('@'))) text.remove(0, 1);
  TCIdentifier id;
  const bool agreement = node->data(0, kImageRole).toInt() == kImgKaKey;
  TCPrivateEVPKey* key = nullptr;
  int index = -1;
  // Text that is not valid hex skips the search and ends in the same "not found" message as an
  // unknown ID.
  if (id.fromHex(text.toLatin1().constData()) == ZEX_OK) {
    for (int i = 0; i < list->count(); ++i) {
      TCPrivateEVPKey* k = list->asPrivateKey(i);
      // The ID alone is not enough: the key-agreement flag must also fit the node's picture, so a
      // signature key with the same ID is not taken for an agreement key.
      if (k != nullptr && k->getID()->compare(id) == 0 && ((k->getFlags() & ZEX_KF_KEY_AGREEMENT) != 0) == agreement) {
        key = k;
        index = i;
        break;
      }
    }
  }
  if (key == nullptr) {
    errorBox(tr8("Ошибка поиска личного ключа с ID=%1 в загруженном контейнере!").arg(node->text(0)));
    return false;
  }
  // Without a related object there is no name to show, so the node's text stands in for the owner.
  const QString owner = selectedObject_ ? q(selectedObject_->commonName()) : node->text(0);
  const QString word = tr8(agreement ? "связи" : "подписи");
  if (!yes(tr8("Подтвердите удаление личного ключа %1 владельца \"%2\".").arg(word, owner))) return false;
  // Called while the key is still in the list, since deleteBuff below removes its entry.
  container_->checkPKeyDeletion(key);
  list->deleteBuff(list->at(index));
  container_->setModified(true);
  selectedObject_ = nullptr;
  // Deleting the item also takes it out of the tree. The messages below use owner and word, which
  // were copied before.
  delete node;
  const ZEXSTATUS st = container_->update();
  if (zexIsError(st)) {
    errorBox(tr8("Удаление личного ключа %1 владельца \"%2\". %3!").arg(word, owner, q(ZeXGetErrorText(st))));
    return false;
  }
  infoBox(tr8("Личный ключ %1 владельца \"%2\" успешно удален из контейнера.").arg(word, owner));
  return true;
}

// Works like deletePrivateKey but needs no search by ID, as the node holds the key's pointer. The
// owner's name comes from the container's CSP and is empty without one.
bool TCtxListsViewFrame::deleteStorageKey(QTreeWidgetItem* node, TCSBaseKeysList* list) {
  const QString owner = container_->getCSP() ? q(container_->getCSP()->commonName()) : QString();
  const QString idText = node->text(0);
  if (!yes(tr8("Подтвердите удаление ключа хранения,ID:%1, владельца \"%2\".").arg(idText, owner))) return false;
  auto* key = static_cast<TCPrivateKey*>(node->data(0, kStorageRole).value<void*>());
  for (int i = 0; i < list->count(); ++i)
    if (list->at(i) == key) {
      list->deleteBuff(list->at(i));
      break;
    }
  container_->setModified(true);
  selectedObject_ = nullptr;
  delete node;
  // The group goes with its last key, and the member is reset at once because other methods
  // compare parents with it.
  if (storageKeysNode_ != nullptr && storageKeysNode_->childCount() == 0) {
    delete storageKeysNode_;
    storageKeysNode_ = nullptr;
  }
  const ZEXSTATUS st = container_->update();
  if (zexIsError(st)) {
    errorBox(tr8("Удаление ключа хранения владельца \"%1\", ID:%2. %3!").arg(owner, idText, q(ZeXGetErrorText(st))));
    return false;
  }
  infoBox(tr8("Ключ хранения владельца \"%1\",ID:%2, успешно удален из контейнера.").arg(owner, idText));
  return true;
}

// Shows the action for a child of the "Действующие" group and hides it for other nodes or when
// nothing is current. Text and tooltip are set only when it is shown.
void TCtxListsViewFrame::updateChangeKeyAction(QAction* action) {
  QTreeWidgetItem* node = tv1->currentItem();
  const bool on = node != nullptr && actKeysNode_ != nullptr && node->parent() == actKeysNode_;
  action->setVisible(on);
  if (on) {
    action->setText(tr8("Сменить ключ"));
    action->setToolTip(tr8("Сменить ключ|Выполнить смену выбранного личного ключа"));
  }
}
