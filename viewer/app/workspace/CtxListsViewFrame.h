#pragma once
// The contents tree of a key container: certificates, requests, private keys by generation
// and storage keys, with the page of the selected object beside the tree, and deletion.
#include <QFrame>

class QAction;
class QMenu;
class QSplitter;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class TCBaseUserKeysContext;
class TCSBaseKeysList;
class TCCompStorage;
class TZeX509Base;
class TZeX509Csp;

class TCtxListsViewFrame : public QFrame {
  Q_OBJECT

 public:
  // Image indices of the tree (groups and items).
  enum : int { kImgActKeys = 0, kImgCerts = 2, kImgNewKeys = 6, kImgReqs = 7, kImgKaKey = 8, kImgSignKey = 9,
               kImgPrevKeys = 10 };

  explicit TCtxListsViewFrame(QWidget* owner = nullptr, TZeX509Csp* csp = nullptr);

  void showContainer(TCBaseUserKeysContext* container);
  void buildContentsTree();
  bool canDelete() const;
  bool deleteSelected();
  void updateChangeKeyAction(QAction* action);
  TZeX509Base* relatedObject(const void* privateKey) const;

  bool shown() const { return shown_; }
  void setShown(bool on) { shown_ = on; }
  TZeX509Base* selectedObject() const { return selectedObject_; }
  QTreeWidgetItem* actKeysNode() const { return actKeysNode_; }
  QTreeWidgetItem* certsNode() const { return certsNode_; }
  QTreeWidgetItem* reqsNode() const { return reqsNode_; }
  QTreeWidgetItem* newKeysNode() const { return newKeysNode_; }
  QTreeWidgetItem* prevKeysNode() const { return prevKeysNode_; }
  QTreeWidgetItem* storageKeysNode() const { return storageKeysNode_; }
  TCBaseUserKeysContext* container() const { return container_; }

  // Shows the object of the node (the tree's change handler).
  void tv1Change(QTreeWidgetItem* node);

  QTreeWidget* tv1;
  QSplitter* spl1;
  QTextBrowser* htmlvwr1;
  QMenu* pm1;
  QAction* saveMI;
  QAction* statusMI;
  QAction* deleteMI;
  QAction* ChangeMI;
  QAction* addEncodeMI;
  QAction* ActLockMI;
  TCCompStorage* cmpstrg1 = nullptr;

 private:
  QTreeWidgetItem* addGroup(QTreeWidgetItem* parent, const char* caption, int image);
  void addObjects(QTreeWidgetItem* group, TCSBaseKeysList* list, bool certificates);
  void addPrivateKeys(QTreeWidgetItem* group, TCSBaseKeysList* list);
  void addStorageKeys(QTreeWidgetItem* group, TCSBaseKeysList* list);
  void paintItems();
  bool deleteObject(QTreeWidgetItem* node);
  bool deletePrivateKey(QTreeWidgetItem* node, TCSBaseKeysList* list);
  bool deleteStorageKey(QTreeWidgetItem* node, TCSBaseKeysList* list);
  void showText(const char* html);

  TCBaseUserKeysContext* container_ = nullptr;
  QTreeWidgetItem* certsNode_ = nullptr;
  QTreeWidgetItem* reqsNode_ = nullptr;
  QTreeWidgetItem* actKeysNode_ = nullptr;
  QTreeWidgetItem* newKeysNode_ = nullptr;
  QTreeWidgetItem* prevKeysNode_ = nullptr;
  QTreeWidgetItem* storageKeysNode_ = nullptr;
  bool shown_ = false;
  TZeX509Base* selectedObject_ = nullptr;
};

// The node's object (certificate, request, or a key's related object); null for none.
TZeX509Base* nodeObject(QTreeWidgetItem* node);
// The node's image index (-1: none).
int nodeImage(QTreeWidgetItem* node);
