#pragma once
// Small shared operations of the workspace: the file dialogs of certificates, requests and
// chains, saving and loading certificates and requests, showing an object with its owner,
// toolbar tidying, the page colour of HTML views, and the pick list of regions.
#include <QColor>
#include <QString>
#include <QStringList>

#include "zelrtl2/tcstring.h"

class QAction;
class QToolBar;
class QWidget;
class TZeX509;
class TZeX509Base;
class TZeX509Req;

// Status shown with a failed certificate write or read.
inline constexpr unsigned kFileHelperErrorStatus = 0xC0800002u;

// Password limits of the program: at least 8, at most 32 characters, and no test password.
void initViewerPasswordLimits();

// Open and save dialogs owned by the program's active window. The name is the initial folder
// and file when not empty; on OK it becomes the chosen path. Filters are "text|pattern|..."
// pairs; all titles and filters are translated before use.
bool openFileDialog(QString& fileName, const QString& title, const QString& filter, const QString& defExt);
bool saveFileDialog(QString& fileName, const QString& title, const QString& filter, const QString& defExt);

bool openCertificateDialog(QString& fileName, const char* title = nullptr);
bool saveCertificateDialog(QString& fileName);
// offerRq7 adds the signed-request files to the filter.
bool saveP10Dialog(QString& fileName, bool offerRq7 = false, const char* title = nullptr);
bool saveSignedRequestDialog(QString& fileName, const char* title = nullptr);

// The name proposed when a certificate is saved: the subject's serial number for a CA, else the
// common name as a file name; both with ".crt".
QString proposedCertificateFileName(TZeX509& certificate);
// Asks for a file until the certificate is written (PEM for ".pem", else DER) or the user
// cancels; a failed write is reported and the dialog comes again.
bool saveCertificateAs(TZeX509& certificate);
// Asks once for a file and writes the PKCS#10 request (PEM for ".pem", else DER); true once
// the dialog was confirmed. A failed write is reported.
bool saveRequestAs(TZeX509Req& request);
// Asks for a certificate file until one is read and, with confirm, accepted in its view;
// the certificate then goes into `out`.
bool loadCertificateFile(const char* caption, TZeX509& out, bool confirm);
// Shows the object in the object view window, titled with its kind and owner; with ask the
// user confirms with the button of the caption. The window's modal result (1 confirms).
int viewObjectWithOwner(TZeX509Base* object, bool ask, const char* buttonCaption);
// The window title viewObjectWithOwner uses.
QString objectOwnerTitle(TZeX509Base* object);

// Hides a separator whenever the next visible item is a separator too. Separators hidden by an
// earlier tidying are shown again first, so it may run again after buttons change visibility;
// separators their owner hid stay hidden.
void tidyToolbarSeparators(QToolBar* toolbar);
// Shows or hides a toolbar separator as its owner wants; the next tidying starts from that.
void setToolbarSeparatorVisible(QAction* separator, bool visible);

// The page colour of HTML views (0xFCFFFF as a Windows colour value).
QColor viewerPageColor();
// Gives an HTML view the page colour as its default background; false for other controls.
bool setHtmlViewerColor(QWidget* control);

// The viewer has no certificate database: nothing is ever found (0) and the texts stay.
int checkKeyCertInDatabase(const QString& keyId, QString& commonName, QString& profileCaption);

// The regions of the pick list, in the order they are offered.
const QStringList& regionNames();
// A compound history edit becomes the read-only pick list of regions; other controls stay.
void setupRegionEditor(QWidget* control);

// Read-only flag of the owner-parameters dialog's property frames.
bool propertyFramesReadOnly();

// The status of a step that failed without one (the window then shows the step's text alone).
inline constexpr unsigned kNoStatus = 0xFFFFFFFFu;
// The text of the error window: the step's text, then the status code with its text; the code
// alone when the message registry has no text for it or the step's text already holds it.
QString statusErrorText(unsigned status, const QString& text);
// Shows the error window with statusErrorText.
void showStatusError(unsigned status, const QString& text);
