#include "login/credential_files.h"

#include <optional>

#include "login/login_paths.h"
#include "platform/interrupt.h"

namespace bfs {
namespace {

// About the size of a session's pair: a folder with less room than this fails early.
constexpr std::size_t kTrialBytes = 512;

}  // namespace

Expected<PrivateFolder> prepare_credential_folder(const std::string& folder, bool windows) {
  Expected<PrivateFolder> made = make_private_folder(folder);
  if (!made) return made;
  // Both at once, as the replacement holds them; removed again as they go.
  std::optional<StagedFile> trials[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string target = folder_file(folder, i == 0 ? "sessdata" : "bili_jct", windows);
    if (Status replaceable = check_replaceable(target); !replaceable) {
      return Error{replaceable.error()};
    }
    Expected<StagedFile> trial = StagedFile::write(target, std::string(kTrialBytes, '\n'));
    if (!trial) return Error{trial.error()};
    trials[i].emplace(std::move(*trial));
  }
  return made;
}

Status replace_credentials(const std::string& folder, const SignedIn& session, bool windows) {
  const std::string sessdata = folder_file(folder, "sessdata", windows);
  const std::string bili_jct = folder_file(folder, "bili_jct", windows);
  // Taken before interrupts are held: the process may end while it waits for its turn.
  Expected<FolderLock> lock = FolderLock::take(folder);
  if (!lock) return Error{lock.error()};
  // Before everything that cleans up after itself, which then does so before an interrupt
  // that came ends the process.
  HeldInterrupts held;
  for (const std::string* target : {&sessdata, &bili_jct}) {
    if (Status replaceable = check_replaceable(*target); !replaceable) return replaceable;
  }
  Expected<StagedFile> new_sessdata = StagedFile::write(sessdata, session.sessdata + "\n");
  if (!new_sessdata) return Error{new_sessdata.error()};
  Expected<StagedFile> new_bili_jct = StagedFile::write(bili_jct, session.bili_jct + "\n");
  if (!new_bili_jct) return Error{new_bili_jct.error()};
  if (held.arrived()) return Error{"interrupted"};  // the process ends as `held` goes
  Expected<KeptFile> old_sessdata = KeptFile::keep(sessdata);
  if (!old_sessdata) return Error{old_sessdata.error()};

  if (Status replaced = new_sessdata->replace_target(); !replaced) return replaced;
  if (Status replaced = new_bili_jct->replace_target(); !replaced) {
    if (Status back = old_sessdata->put_back(); !back) {
      return Error{replaced.error() +
                   "; putting the old sessdata back failed too: " + back.error()};
    }
    return replaced;
  }
  return ok();
}

}  // namespace bfs
