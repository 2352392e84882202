#pragma once
// The device layer's own password prompts, used when the program registered no
// password callback: the Qt dialogs of the plug-in when a Qt application runs in
// the process, else a prompt on the process's terminal.

enum class ZeXPromptAnswer { Unavailable, Cancelled, Ok };

// The dialogs of the plug-in; Unavailable without a Qt application (nothing loaded then).
ZeXPromptAnswer zexDialogPasswordPrompt(bool newPassword, char* buffer, unsigned size);
// The prompt on /dev/tty with echo off; Unavailable without a terminal.
ZeXPromptAnswer zexTerminalPasswordPrompt(bool newPassword, char* buffer, unsigned size);
