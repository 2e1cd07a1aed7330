#pragma once

// Where a child process of the crash tests kills itself with SIGKILL: before
// the N-th SQL statement of one connection, or at the K-th write or flush of
// any database file (a write is torn: its first half reaches the file, then
// the process dies). Counting starts when arm() is called.

struct sqlite3;

namespace zorv::test {

struct KillPlan
{
    long long atStatement = 0; // 0: never
    long long atWrite = 0;     // counts xWrite and xSync calls; 0: never
};

// Registers the counting file layer as SQLite's default. Call before any
// database is opened.
void installWriteCounter();
// Starts counting the statements of `db` and the writes of every file.
void arm(sqlite3 *db, const KillPlan &plan);
long long statementsSeen();
long long writesSeen();

} // namespace zorv::test
