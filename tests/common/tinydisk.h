#pragma once

#include <QString>

// Small file systems of the test's own, for the cases a full or failing disk shows. The mounts are
// made in a mount namespace of the test process alone, so they vanish with it and nothing is seen
// or left on the machine.
namespace TinyDisk {

// Call first in main, before anything starts a thread (the namespace is the calling thread's and
// of the threads it starts later). Does nothing when the process may not make one (not root);
// mount() then says why.
void enterPrivateMountNamespace();

// A tmpfs with the given options ("size=64k", "nr_inodes=3") mounted on the existing folder dir
// for as long as this lives. error is empty when it is mounted, else says why not (for a skip).
class Mount {
public:
    Mount(const QString& dir, const QString& options);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    const QString error;

private:
    const QString m_dir;
};

} // namespace TinyDisk
