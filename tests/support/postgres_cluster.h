// tests/support/postgres_cluster.h -- a private PostgreSQL cluster for one test, on a Unix socket of its own
//
// The cluster lives in a fresh temporary directory: the data directory, its log and the socket, which
// no other process can reach (the directory is 0700). Creating a cluster with initdb takes seconds,
// so the first cluster made from a build tree is kept there as a template that later ones copy. As
// root the PostgreSQL programs run as the `postgres` system user, since initdb refuses root.
#pragma once
#include <cstdint>
#include <string>

// ---- types

struct test_postgres {
    std::string root; // private directory: data/, log, the socket; empty when none was made
    uint16_t port;    // names the socket file; nothing listens on TCP
    std::string uri;  // what vantor-scores takes as --db
};

// ---- public functions

// Makes and starts a cluster with an empty database for the test; false with why (out) filled
// when PostgreSQL cannot be started, which fails the test.
bool test_postgres_start(test_postgres* cluster, std::string* why);
// Stops the cluster at once and removes its directory; harmless on one that never started.
void test_postgres_destroy(test_postgres* cluster);

// The faults a server must ride out: a clean stop ("fast": sessions are cut), a start of the
// stopped cluster, and both in one.
bool test_postgres_halt(const test_postgres* cluster, std::string* why);
bool test_postgres_resume(const test_postgres* cluster, std::string* why);
bool test_postgres_restart(const test_postgres* cluster, std::string* why);

// Runs sql (constant test text, no parameters) on its own connection and returns the first column
// of the first row as text: "" when there is no row, "error: ..." when it failed.
std::string test_postgres_value(const test_postgres* cluster, const std::string& sql);
std::string test_postgres_log(const test_postgres* cluster); // the server's log, for failure messages
