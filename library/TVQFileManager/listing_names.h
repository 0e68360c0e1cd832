#pragma once

#include <string>
#include <vector>

#include "tvq/TVQCompletion.h"

namespace tvq {

// Turns the names that the FTP client delivers (each server byte read as one
// Mac OS Roman character) back into the server's bytes and reads them as UTF-8.
// A name whose bytes are not valid UTF-8 (stored by the server in some other
// encoding), or that holds a character outside Mac OS Roman, stays as delivered:
// a valid UTF-8 text that still tells the bytes apart one by one. Every name
// yields exactly one text, in the same order.
std::vector<std::string> namesAsUtf8(const std::vector<std::string>& deliveredNames);

// The same for the names of listed entries; the details stay as they are.
std::vector<TVQFileEntry> entriesAsUtf8(std::vector<TVQFileEntry> deliveredEntries);

// The names of the entries, in order.
std::vector<std::string> namesOf(const std::vector<TVQFileEntry>& entries);

}  // namespace tvq
