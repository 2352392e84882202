#pragma once
// The viewer's one way from the system's own texts (UTF-8) to Qt text.
#include <QString>

// The translation of one of the system's own texts, as a QString.
QString zeTr(const char* text);
