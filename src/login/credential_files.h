// The two files of a sign-in, DIR/sessdata and DIR/bili_jct: the folder made ready before the
// sign-in begins, and both files replaced after it, or neither.
#pragma once

#include <string>

#include "expected.h"
#include "login/sign_in.h"
#include "platform/private_files.h"

namespace bfs {

// Readies `folder` before any code is shown, so that a folder which cannot take the files
// fails before the user confirms a session: made, or checked (platform/private_files.h), and
// a file beside each target written and flushed, both at once, and removed again (so a
// read-only or full folder fails now). On failure: the reason, naming the path.
Expected<PrivateFolder> prepare_credential_folder(const std::string& folder, bool windows);

// Both files replaced by the new values (each followed by a line feed), or neither, whatever
// fails:
// - in turn with any other login into the folder (FolderLock), so two never mix their pairs;
// - both targets checked, and both new files written in full, before either is renamed;
// - the old sessdata kept until bili_jct is in place, and put back when that step fails;
// - no interrupt ends the process from before the first step to after the second
//   (HeldInterrupts): one that came ends it then, with the pair whole.
// On failure: the reason (both, when the old sessdata could not be put back either).
Status replace_credentials(const std::string& folder, const SignedIn& session, bool windows);

}  // namespace bfs
