/*
 * Makes a crash-test child die at a chosen point of its SQLite work. installWriteCounter
 * registers, as the default, a file layer that passes every call to the previous default layer and
 * counts each xWrite and xSync. arm() stores the plan and hooks a statement trace on one
 * connection, and from then on the counters run. When the statement count reaches atStatement, or
 * the write count reaches atWrite, the process sends itself SIGKILL; a write at that point dies
 * after only its first half reaches the file. The counters are never reset, so a second arm()
 * counts on from statementsSeen() and writesSeen().
 */
#include "crash/kill_points.h"

#include <atomic>
#include <csignal>
#include <sqlite3.h>

namespace zorv::test {

namespace {

// Read on every counted call; arm() stores it before g_armed turns true.
KillPlan g_plan;
std::atomic<bool> g_armed{false};
// Both counters run from the first arm() to the end of the process, and a plan value is compared
// with their running total.
std::atomic<long long> g_statements{0};
std::atomic<long long> g_writes{0};

// The layer that was the default when installWriteCounter ran; every call ends there. Null means
// the counter is not installed.
sqlite3_vfs *g_real = nullptr;
sqlite3_vfs g_vfs;
// One method table shared by all opened files, its version taken from the real file opened last.
sqlite3_io_methods g_methods;

// SIGKILL cannot be caught, so no destructor, flush or SQLite cleanup runs; the loop only keeps
// the function from returning if raise does.
[[noreturn]] void die()
{
    raise(SIGKILL);
    for (;;) {
    }
}

// True when this write or flush is the one to die at.
bool countWrite()
{
    if (!g_armed)
        return false;
    // A pre-increment with an equality test fires once, at exactly the K-th call; a plan of 0
    // never matches, since the first counted call makes 1.
    return ++g_writes == g_plan.atWrite;
}

// Registered for SQLITE_TRACE_STMT on the armed connection only, so only its statements count, and
// the kill lands as the N-th statement starts.
int onStatement(unsigned, void *, void *, void *)
{
    if (g_armed && ++g_statements == g_plan.atStatement)
        die();
    return 0;
}

// The file as SQLite sees it: our header, then the real file.
struct CountingFile
{
    // The first member, so the sqlite3_file pointer SQLite holds and the CountingFile pointer are
    // the same address.
    sqlite3_file base;
    // Points just past this struct, into the rest of the block that SQLite allocated for the file.
    sqlite3_file *real;
};

sqlite3_file *real(sqlite3_file *f)
{
    return reinterpret_cast<CountingFile *>(f)->real;
}

int xClose(sqlite3_file *f)
{
    return real(f)->pMethods->xClose(real(f));
}
int xRead(sqlite3_file *f, void *buf, int amount, sqlite3_int64 offset)
{
    return real(f)->pMethods->xRead(real(f), buf, amount, offset);
}
int xWrite(sqlite3_file *f, const void *buf, int amount, sqlite3_int64 offset)
{
    // Example: at the planned write of 4096 bytes, 2048 bytes reach the file at the same offset
    // and the process dies before returning.
    if (countWrite()) {
        // Torn: the first half is written, the rest never.
        real(f)->pMethods->xWrite(real(f), buf, amount / 2, offset);
        die();
    }
    return real(f)->pMethods->xWrite(real(f), buf, amount, offset);
}
int xTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file *f, int flags)
{
    // A flush counts as a write, so a plan can kill just before data already written is made
    // durable.
    if (countWrite())
        die();
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file *f, int level)
{
    return real(f)->pMethods->xLock(real(f), level);
}
int xUnlock(sqlite3_file *f, int level)
{
    return real(f)->pMethods->xUnlock(real(f), level);
}
int xCheckReservedLock(sqlite3_file *f, int *out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file *f, int op, void *arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file *f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
int xDeviceCharacteristics(sqlite3_file *f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int xShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out)
{
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int xShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file *f)
{
    real(f)->pMethods->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file *f, int deleteFlag)
{
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int xFetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **out)
{
    return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int xUnfetch(sqlite3_file *f, sqlite3_int64 offset, void *p)
{
    return real(f)->pMethods->xUnfetch(real(f), offset, p);
}

int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *file = reinterpret_cast<CountingFile *>(f);
    // The real file lives in the same allocation right after the header, which is why szOsFile
    // adds the two sizes.
    file->real = reinterpret_cast<sqlite3_file *>(file + 1);
    file->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
    // SQLite closes a file only when its methods are set.
    if (file->real->pMethods) {
        // Copying the real file's version keeps SQLite from calling shared-memory or fetch methods
        // that the real layer's files do not have.
        g_methods.iVersion = file->real->pMethods->iVersion;
        file->base.pMethods = &g_methods;
    }
    return rc;
}

// The rest of the file system goes straight to the real layer.
int xDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return g_real->xDelete(g_real, name, syncDir);
}
int xAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return g_real->xAccess(g_real, name, flags, out);
}
int xFullPathname(sqlite3_vfs *, const char *name, int n, char *out)
{
    return g_real->xFullPathname(g_real, name, n, out);
}
void *xDlOpen(sqlite3_vfs *, const char *name)
{
    return g_real->xDlOpen(g_real, name);
}
void xDlError(sqlite3_vfs *, int n, char *out)
{
    g_real->xDlError(g_real, n, out);
}
void (*xDlSym(sqlite3_vfs *, void *lib, const char *sym))(void)
{
    return g_real->xDlSym(g_real, lib, sym);
}
void xDlClose(sqlite3_vfs *, void *lib)
{
    g_real->xDlClose(g_real, lib);
}
int xRandomness(sqlite3_vfs *, int n, char *out)
{
    return g_real->xRandomness(g_real, n, out);
}
int xSleep(sqlite3_vfs *, int us)
{
    return g_real->xSleep(g_real, us);
}
int xCurrentTime(sqlite3_vfs *, double *out)
{
    return g_real->xCurrentTime(g_real, out);
}
int xGetLastError(sqlite3_vfs *, int n, char *out)
{
    return g_real->xGetLastError(g_real, n, out);
}
int xCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return g_real->xCurrentTimeInt64(g_real, out);
}

} // namespace

void installWriteCounter()
{
    // A second install would find this layer as the default and make it its own real layer.
    if (g_real)
        return;
    // Connections opened before this keep the layer they were opened with, so nothing on them is
    // counted.
    g_real = sqlite3_vfs_find(nullptr);
    // Starts as the full version-3 table; xOpen overwrites the version per file with the real
    // file's.
    g_methods = {3,
                 xClose,
                 xRead,
                 xWrite,
                 xTruncate,
                 xSync,
                 xFileSize,
                 xLock,
                 xUnlock,
                 xCheckReservedLock,
                 xFileControl,
                 xSectorSize,
                 xDeviceCharacteristics,
                 xShmMap,
                 xShmLock,
                 xShmBarrier,
                 xShmUnmap,
                 xFetch,
                 xUnfetch};
    g_vfs = {};
    // Version 2 includes xCurrentTimeInt64 and leaves out the system-call hooks of version 3.
    g_vfs.iVersion = 2;
    // With a real file of size S, SQLite allocates sizeof(CountingFile) + S bytes per open file:
    // the header, then the real file behind it.
    g_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "crash-counting";
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_vfs.xAccess = xAccess;
    g_vfs.xFullPathname = xFullPathname;
    g_vfs.xDlOpen = xDlOpen;
    g_vfs.xDlError = xDlError;
    g_vfs.xDlSym = xDlSym;
    g_vfs.xDlClose = xDlClose;
    g_vfs.xRandomness = xRandomness;
    g_vfs.xSleep = xSleep;
    g_vfs.xCurrentTime = xCurrentTime;
    g_vfs.xGetLastError = xGetLastError;
    g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    // The second argument makes this the default layer for every later open that names no layer.
    sqlite3_vfs_register(&g_vfs, 1);
}

void arm(sqlite3 *db, const KillPlan &plan)
{
    g_plan = plan;
    // Statements count only on db; writes count on every file opened through this layer, other
    // databases and journals included.
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
    // Set last, so no counted call sees an armed flag together with the previous plan.
    g_armed = true;
}

long long statementsSeen()
{
    // The child reports this and writesSeen() at its end, so the parent knows how many kill points
    // exist.
    return g_statements;
}

long long writesSeen()
{
    return g_writes;
}

} // namespace zorv::test
