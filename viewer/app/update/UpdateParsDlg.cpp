#include "update/UpdateParsDlg.h"

int editUpdateParams(int) { return 1001; }

void runUpdateFromGUI(QWidget*) {}
