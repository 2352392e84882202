// The update settings dialog and the operator's command to update now.
#pragma once

class QWidget;

// Edits the update settings in a modal dialog owned by the main window. The
// update mode ticked when the operator saved, 1001 when the dialog was closed
// otherwise.
int editUpdateParams(int how = 1);

// Runs an update at the operator's command; when the update asks for a restart
// and the operator agrees, mainForm is closed.
void runUpdateFromGUI(QWidget* mainForm);
