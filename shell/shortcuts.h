// Shell shortcuts (".lnk" files) to the quiz application, made by the
// Windows shell's link object. COM must be initialised on the calling thread.
#pragma once

#include <string>
#include <vector>

// What CreateShortcut made, for the record the uninstaller works from.
struct ShortcutMade {
    std::string file;                         // the ".lnk" saved; empty when none was
    std::vector<std::string> createdFolders;  // folders made on its way, outermost first
};

// Writes ShortcutName + ".lnk", starting TargetPath with Arguments in
// WorkingFolder (empty: TargetPath's folder). The file goes into
// ShortcutFolder when it is not empty; otherwise into the user's Start Menu
// folder's Subfolder (created with its missing parents) when InStartMenu is
// set, else onto the user's Desktop when OnDesktop is set. A Subfolder whose
// first component is "programmes" (any case) goes below the user's Programs
// folder instead, with the rest of its path, when that folder is known
// ("programmes\KIV" becomes "<Programs>\KIV"). The user's folders
// are read from the Explorer's "Shell Folders" registry values; when the
// chosen folder is unknown (value missing or empty, or no flag set), no
// shortcut is written and nothing is reported.
//
// Raises vcl::EOleError when the link object or one of its interfaces cannot
// be had, vcl::ERegistryException when a shell folder value has the wrong type
// or cannot be read. A failed save goes unreported, and leaves `file` empty.
ShortcutMade CreateShortcut(const std::string& ShortcutName, const std::string& TargetPath,
                    const std::string& Arguments, const std::string& WorkingFolder,
                    const std::string& ShortcutFolder, const std::string& Subfolder,
                    bool InStartMenu, bool OnDesktop);

// The message of a COM failure: the system's text for the code, or
// "Erreur OLE %.8x" when the system has none.
std::string OleErrorMessage(long code);
