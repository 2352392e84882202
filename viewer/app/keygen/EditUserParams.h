// The owner-parameters dialog of a key generation.
#pragma once

class TCRequestParamMaker;

// Shows the owner-parameters dialog for the maker; true when closed with OK.
// newPassword: none, or a buffer of 33 bytes that receives the chosen container
// password (8-bit code page) when the password group was shown.
bool editUserParams(TCRequestParamMaker* maker, char* newPassword, const char* caption);
