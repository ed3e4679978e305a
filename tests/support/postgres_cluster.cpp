// tests/support/postgres_cluster.cpp -- a private PostgreSQL cluster for one test, on a Unix socket of its own
#include "tests/support/postgres_cluster.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/net_test_socket.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

// ---- constants

constexpr const char* cluster_owner = "postgres";     // system user the programs run as under root
constexpr const char* runuser_path = "/usr/sbin/runuser";
constexpr const char* superuser = "postgres";         // database role made by initdb
constexpr const char* database_name = "vantor";       // the empty database every test gets
constexpr double program_limit_s = 120.0;             // initdb or a start on a machine under load
constexpr const char* template_name = "/postgres-template"; // in the build tree, shared by test programs
constexpr const char* cluster_prefix = "vantor-pg-";   // temporary directories of clusters
constexpr const char* owner_name = "/owner";           // the pid of the test process that made the cluster

static bool run_as_owner(std::vector<std::string> argv, const std::string& cwd, std::string* why);
static bool make_private_directory(const std::string& path, std::string* why);
static bool server_start(const std::string& root, uint16_t port, std::string* why);
static bool server_stop(const std::string& root, const char* mode, std::string* why);
static bool template_ready(std::string* why);
static void sweep_orphans();
// A test program that crashed left its cluster running: stop and remove the clusters whose maker
// is gone.
static void sweep_orphans() {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
        const std::string root = entry.path().string();
        const std::string owner = test_read_file(root + owner_name);
        if (!entry.path().filename().string().starts_with(cluster_prefix) || owner.empty() ||
            kill(static_cast<pid_t>(std::atol(owner.c_str())), 0) == 0 || errno != ESRCH) {
            continue;
        }
        std::string ignored;
        server_stop(root, "immediate", &ignored);
        fs::remove_all(root, error);
    }
}

static std::string program(const char* name);

// ---- public functions

bool test_postgres_start(test_postgres* cluster, std::string* why) {
    *cluster = test_postgres{"", 0, ""};
    sweep_orphans();
    std::string pattern = (fs::temp_directory_path() / (std::string(cluster_prefix) + "XXXXXX")).string();
    if (!template_ready(why) || mkdtemp(pattern.data()) == nullptr) {
        *why = "cannot make the PostgreSQL template or a temporary directory: " + *why;
        return false;
    }
    cluster->root = pattern;
    cluster->port = test_unused_port();
    // The socket directory goes into the URI's host parameter; mkdtemp names need no escaping.
    cluster->uri = std::string("postgresql://") + superuser + "@/" + database_name + "?host=" + cluster->root +
                   "&port=" + std::to_string(cluster->port);
    test_write_file(cluster->root + owner_name, std::to_string(getpid()));
    return make_private_directory(cluster->root, why) &&
           run_as_owner({"/bin/cp", "-a", test_binary_dir() + template_name + "/data", cluster->root + "/data"},
                        cluster->root, why) &&
           server_start(cluster->root, cluster->port, why);
}

void test_postgres_destroy(test_postgres* cluster) {
    if (cluster->root.empty()) {
        return;
    }
    std::string ignored;
    server_stop(cluster->root, "immediate", &ignored);
    std::error_code error;
    fs::remove_all(cluster->root, error);
    cluster->root.clear();
}

bool test_postgres_halt(const test_postgres* cluster, std::string* why) {
    return server_stop(cluster->root, "fast", why);
}

bool test_postgres_resume(const test_postgres* cluster, std::string* why) {
    return server_start(cluster->root, cluster->port, why);
}

bool test_postgres_restart(const test_postgres* cluster, std::string* why) {
    return test_postgres_halt(cluster, why) && test_postgres_resume(cluster, why);
}

std::string test_postgres_value(const test_postgres* cluster, const std::string& sql) {
    PGconn* connection = PQconnectdb(cluster->uri.c_str());
    std::string value;
    if (PQstatus(connection) != CONNECTION_OK) {
        value = std::string("error: ") + PQerrorMessage(connection);
    } else {
        PGresult* result = PQexec(connection, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            value = std::string("error: ") + PQresultErrorMessage(result);
        } else if (PQntuples(result) > 0 && PQnfields(result) > 0) {
            value = PQgetvalue(result, 0, 0);
        }
        PQclear(result);
    }
    PQfinish(connection);
    return value;
}

std::string test_postgres_log(const test_postgres* cluster) { return test_read_file(cluster->root + "/log"); }

// ---- internal helpers

// Runs a PostgreSQL program (or cp) as the cluster's owner: the postgres user under root, else us.
static bool run_as_owner(std::vector<std::string> argv, const std::string& cwd, std::string* why) {
    if (geteuid() == 0) {
        argv.insert(argv.begin(), {runuser_path, "-u", cluster_owner, "--"});
    }
    const test_process_result result = test_run_process(argv, cwd, program_limit_s);
    if (result.exit_status != 0) {
        *why = argv[geteuid() == 0 ? 4 : 0] + " ended with status " + std::to_string(result.exit_status) + ": " +
               result.err + result.out;
        return false;
    }
    return true;
}

static bool make_private_directory(const std::string& path, std::string* why) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error || chmod(path.c_str(), 0700) != 0) {
        *why = "cannot make " + path;
        return false;
    }
    if (geteuid() == 0) {
        const passwd* owner = getpwnam(cluster_owner);
        if (owner == nullptr || chown(path.c_str(), owner->pw_uid, owner->pw_gid) != 0) {
            *why = std::string("cannot give ") + path + " to the user " + cluster_owner;
            return false;
        }
    }
    return true;
}

// Starts the postmaster on a socket in root only, and waits until it accepts connections.
static bool server_start(const std::string& root, uint16_t port, std::string* why) {
    const std::string options = "-k " + root + " -c listen_addresses='' -p " + std::to_string(port);
    return run_as_owner({program("pg_ctl"), "start", "-w", "-t", "60", "-D", root + "/data", "-l", root + "/log",
                         "-o", options},
                        root, why);
}

static bool server_stop(const std::string& root, const char* mode, std::string* why) {
    return run_as_owner({program("pg_ctl"), "stop", "-w", "-t", "60", "-m", mode, "-D", root + "/data"}, root, why);
}

// The build tree's template cluster with its empty database, made once under a lock that every
// test program of the tree takes, so programs started together make it once.
static bool template_ready(std::string* why) {
    const std::string root = test_binary_dir() + template_name;
    const int lock = open((root + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        *why = "cannot lock " + root + ".lock";
        if (lock >= 0) {
            close(lock);
        }
        return false;
    }
    bool ready = test_file_exists(root + "/ready");
    if (!ready) {
        std::error_code error;
        fs::remove_all(root, error);
        const uint16_t port = test_unused_port();
        // --no-sync only speeds up the making; the clusters copied from it run with fsync on.
        ready = make_private_directory(root, why) &&
                run_as_owner({program("initdb"), "--no-sync", "--no-instructions", "-A", "trust", "-U", superuser,
                              "-E", "UTF8", "-D", root + "/data"},
                             root, why) &&
                server_start(root, port, why) &&
                run_as_owner({program("createdb"), "-h", root, "-p", std::to_string(port), "-U", superuser,
                              database_name},
                             root, why) &&
                server_stop(root, "fast", why);
        if (ready) {
            test_write_file(root + "/ready", "");
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return ready;
}

static std::string program(const char* name) { return std::string(VANTOR_POSTGRES_BIN) + "/" + name; }
