// A file system type for the interpreter's Emscripten FS that keeps every file in a folder on the
// host disk. Every operation goes straight to the disk, so what Python writes, renames or removes
// is visible to the file transfer (which runs in another thread) and to the user at once.
// Nothing leads out of that folder: Emscripten resolves "..", absolute paths and the root itself
// inside it, and a symbolic link on disk is not there for the board (no file of the board is one),
// so it is neither followed nor listed; a file is opened without following one either.
import fs from 'node:fs';
import path from 'node:path';

const S_IFMT = 0o170000;
const S_IFDIR = 0o040000;
const S_IFREG = 0o100000;

// Emscripten's errno numbers (they are what MicroPython reports in OSError).
const ERRNO = {
  EPERM: 63,
  ENOENT: 44,
  EIO: 29,
  EBADF: 8,
  EACCES: 2,
  EBUSY: 10,
  EEXIST: 20,
  EXDEV: 75,
  ENOTDIR: 54,
  EISDIR: 31,
  EINVAL: 28,
  EMFILE: 33,
  ENOSPC: 51,
  ENAMETOOLONG: 37,
  ENOTEMPTY: 55,
  ELOOP: 32,
};

// A file that exists for the interpreter only while `hidden.data` is set, in every folder, and is
// never listed: the program the board reads from its input in raw-paste mode, so that MicroPython
// reads it through its lexer as it arrived (its name is what tracebacks show) rather than from a
// copy in the Python heap.
export const hidden = { name: '<stdin>', data: null };

export function createDiskFs(FS, rootDir) {
  const errnoOf = (e) => ERRNO[e.code] ?? ERRNO.EIO;
  const attempt = (fn) => {
    try {
      return fn();
    } catch (e) {
      if (e instanceof FS.ErrnoError) throw e;
      if (!e.code) throw e;
      throw new FS.ErrnoError(errnoOf(e));
    }
  };

  const realPath = (node) => {
    const parts = [];
    while (node.parent !== node) {
      parts.push(node.name);
      node = node.parent;
    }
    parts.reverse();
    return path.join(rootDir, ...parts);
  };

  // Only plain files and folders exist on the board; anything else on disk is left out.
  const modeOf = (st) => (st.isDirectory() ? S_IFDIR | 0o777 : S_IFREG | 0o666);

  const DISKFS = {
    mount() {
      return DISKFS.createNode(null, '/', S_IFDIR | 0o777);
    },
    createNode(parent, name, mode) {
      if ((mode & S_IFMT) !== S_IFDIR && (mode & S_IFMT) !== S_IFREG) throw new FS.ErrnoError(ERRNO.EINVAL);
      const node = FS.createNode(parent, name, mode, 0);
      node.node_ops = DISKFS.node_ops;
      node.stream_ops = DISKFS.stream_ops;
      return node;
    },
    node_ops: {
      getattr(node) {
        const st = attempt(() => fs.lstatSync(realPath(node)));
        return {
          dev: 1,
          ino: node.id,
          mode: modeOf(st),
          nlink: 1,
          uid: 0,
          gid: 0,
          rdev: 0,
          size: st.isDirectory() ? 0 : st.size,
          atime: st.atime,
          mtime: st.mtime,
          ctime: st.ctime,
          blksize: 4096,
          blocks: Math.ceil(st.size / 4096),
        };
      },
      setattr(node, attr) {
        const p = realPath(node);
        attempt(() => {
          if (attr.size !== undefined) fs.truncateSync(p, attr.size);
          if (attr.atime != null || attr.mtime != null) {
            const st = fs.statSync(p);
            fs.utimesSync(p, new Date(attr.atime ?? st.atime), new Date(attr.mtime ?? st.mtime));
          }
        });
      },
      lookup(parent, name) {
        if (name === hidden.name && hidden.data) return hiddenNode(parent);
        const st = attempt(() => fs.lstatSync(path.join(realPath(parent), name)));
        if (!st.isDirectory() && !st.isFile()) throw new FS.ErrnoError(ERRNO.ENOENT);
        return DISKFS.createNode(parent, name, modeOf(st));
      },
      mknod(parent, name, mode) {
        const node = DISKFS.createNode(parent, name, mode);
        const p = realPath(node);
        try {
          attempt(() => {
            if ((mode & S_IFMT) === S_IFDIR) fs.mkdirSync(p);
            else fs.closeSync(fs.openSync(p, 'wx'));
          });
        } catch (e) {
          FS.hashRemoveNode(node);
          throw e;
        }
        return node;
      },
      rename(oldNode, newDir, newName) {
        const from = realPath(oldNode);
        const to = path.join(realPath(newDir), newName);
        // The cached node of a replaced target must go, or a later lookup would find it.
        try {
          const replaced = FS.lookupNode(newDir, newName);
          if (replaced && replaced !== oldNode) FS.hashRemoveNode(replaced);
        } catch {
          // nothing there
        }
        attempt(() => fs.renameSync(from, to));
        oldNode.name = newName;
      },
      unlink(parent, name) {
        attempt(() => fs.unlinkSync(path.join(realPath(parent), name)));
      },
      rmdir(parent, name) {
        attempt(() => fs.rmdirSync(path.join(realPath(parent), name)));
      },
      readdir(node) {
        const names = attempt(() => fs.readdirSync(realPath(node), { withFileTypes: true }))
          .filter((d) => d.isFile() || d.isDirectory())
          .map((d) => d.name);
        return ['.', '..', ...names];
      },
      symlink() {
        throw new FS.ErrnoError(ERRNO.EPERM);
      },
      readlink() {
        throw new FS.ErrnoError(ERRNO.EINVAL);
      },
    },
    stream_ops: {
      open(stream) {
        if ((stream.node.mode & S_IFMT) !== S_IFREG) return;
        const acc = stream.flags & 3;
        let flags = acc === 0 ? fs.constants.O_RDONLY : acc === 1 ? fs.constants.O_WRONLY : fs.constants.O_RDWR;
        flags |= fs.constants.O_NOFOLLOW;
        if (stream.flags & 1024) flags |= fs.constants.O_APPEND;
        if (stream.flags & 64) flags |= fs.constants.O_CREAT;
        stream.nfd = attempt(() => fs.openSync(realPath(stream.node), flags, 0o666));
        stream.shared.refcount = 1;
      },
      close(stream) {
        if (stream.nfd !== undefined && --stream.shared.refcount === 0) {
          attempt(() => fs.closeSync(stream.nfd));
        }
      },
      dup(stream) {
        stream.shared.refcount++;
      },
      read(stream, buffer, offset, length, position) {
        if (length === 0) return 0;
        return attempt(() => fs.readSync(stream.nfd, buffer, offset, length, position));
      },
      write(stream, buffer, offset, length, position) {
        if (length === 0) return 0;
        const append = stream.flags & 1024;
        return attempt(() => fs.writeSync(stream.nfd, buffer, offset, length, append ? null : position));
      },
      llseek(stream, offset, whence) {
        let pos = offset;
        if (whence === 1) pos += stream.position;
        else if (whence === 2 && (stream.node.mode & S_IFMT) === S_IFREG) {
          pos += attempt(() => fs.fstatSync(stream.nfd).size);
        }
        if (pos < 0) throw new FS.ErrnoError(ERRNO.EINVAL);
        return pos;
      },
    },
  };
  const hiddenNode = (parent) => {
    const node = FS.createNode(parent, hidden.name, S_IFREG | 0o444, 0);
    node.hidden = true;
    node.node_ops = {
      getattr: () => ({
        dev: 1,
        ino: node.id,
        mode: S_IFREG | 0o444,
        nlink: 1,
        uid: 0,
        gid: 0,
        rdev: 0,
        size: hidden.data?.length ?? 0,
        atime: new Date(),
        mtime: new Date(),
        ctime: new Date(),
        blksize: 4096,
        blocks: 1,
      }),
      setattr() {
        throw new FS.ErrnoError(ERRNO.EPERM);
      },
    };
    node.stream_ops = {
      open(stream) {
        stream.data = hidden.data;
      },
      close() {},
      read(stream, buffer, offset, length, position) {
        const data = stream.data ?? Buffer.alloc(0);
        const n = Math.max(0, Math.min(length, data.length - position));
        buffer.set(data.subarray(position, position + n), offset);
        return n;
      },
      write() {
        throw new FS.ErrnoError(ERRNO.EPERM);
      },
      llseek(stream, offset, whence) {
        let pos = offset;
        if (whence === 1) pos += stream.position;
        else if (whence === 2) pos += (stream.data ?? Buffer.alloc(0)).length;
        if (pos < 0) throw new FS.ErrnoError(ERRNO.EINVAL);
        return pos;
      },
    };
    return node;
  };
  return DISKFS;
}

// Makes the disk folder the interpreter's root, as the board's flash is its root. Nodes that
// Emscripten keeps in its name cache are checked against the disk on every lookup, since the
// file transfer and the user change the folder behind the interpreter's back.
export function mountDiskRoot(FS, folder) {
  // The folder's own path may pass through links (it is the user's choice); inside it none is taken.
  const rootDir = fs.realpathSync(folder);
  const DISKFS = createDiskFs(FS, rootDir);
  const lookupNode = FS.lookupNode.bind(FS);
  FS.lookupNode = (parent, name) => {
    const node = lookupNode(parent, name);
    if (node.hidden) {
      if (hidden.data) return node;
      FS.hashRemoveNode(node);
      return lookupNode(parent, name);
    }
    if (node.mount?.type === DISKFS && node.parent !== node && !node.mounted) {
      let st;
      try {
        st = fs.lstatSync(path.join(rootDir, ...pathParts(node)));
      } catch {
        st = null;
      }
      const fresh = st && ((st.isDirectory() && FS.isDir(node.mode)) || (st.isFile() && FS.isFile(node.mode)));
      if (!fresh) {
        FS.hashRemoveNode(node);
        return lookupNode(parent, name);
      }
    }
    return node;
  };
  FS.root = null;
  FS.mount(DISKFS, { root: rootDir }, '/');
  FS.chdir('/');
  return DISKFS;
}

function pathParts(node) {
  const parts = [];
  while (node.parent !== node) {
    parts.push(node.name);
    node = node.parent;
  }
  return parts.reverse();
}

// Opens a file of the board for the file transfer (`write`: created or truncated), from the REPL's
// current folder `cwd`; ".." stops at the board's root, as on the board. Throws when the name leads
// through anything but the board's folders to anything but one of its files (a symbolic link, a
// device), so the transfer never leaves the board folder either.
export function openBoardFile(fsRoot, cwd, name, write) {
  const parts = path.posix
    .resolve(cwd || '/', name)
    .split('/')
    .filter(Boolean);
  let at = fsRoot;
  for (const part of parts.slice(0, -1)) {
    at = path.join(at, part);
    if (!fs.lstatSync(at).isDirectory()) throw new Error('ENOTDIR');
  }
  if (!parts.length) throw new Error('EISDIR');
  const file = path.join(at, parts[parts.length - 1]);
  let st = null;
  try {
    st = fs.lstatSync(file);
  } catch (e) {
    if (!write || e.code !== 'ENOENT') throw e;
  }
  if (st && !st.isFile()) throw new Error('not a file');
  const { O_RDONLY, O_WRONLY, O_CREAT, O_TRUNC, O_NOFOLLOW } = fs.constants;
  return fs.openSync(file, (write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_NOFOLLOW, 0o666);
}
