// The command handlers bound by build_parser. Each takes the parsed options and the
// context, writes its report on the context's output stream, and answers the exit status;
// a command that stops with a message throws CommandError (main prints it, status 1).
// The file commands refuse a recording that does not exist before opening anything, so
// they never create an empty one.
#pragma once

#include <filesystem>
#include <string>

#include "app/base/argparse.h"
#include "app/cli/cli.h"

namespace corvale::cli {

// Sizes shown in MB are counted in mebibytes, as the recording's own statistics are.
inline constexpr double BYTES_PER_MIB = 1048576.0;

// Recording and analysis (cli_record.cpp, cli_files.cpp, cli_robot.cpp).
int cmd_probe(const argparse::Args& args, Context& context);
int cmd_record(const argparse::Args& args, Context& context);
int cmd_simulate(const argparse::Args& args, Context& context);
int cmd_stats(const argparse::Args& args, Context& context);
int cmd_rtk(const argparse::Args& args, Context& context);
int cmd_map(const argparse::Args& args, Context& context);
int cmd_reprocess(const argparse::Args& args, Context& context);
int cmd_compact(const argparse::Args& args, Context& context);
int cmd_readiness(const argparse::Args& args, Context& context);
int cmd_fetch_map(const argparse::Args& args, Context& context);
int cmd_discover(const argparse::Args& args, Context& context);  // cli_discover.cpp

// Maintenance (cli_maintenance.cpp).
int cmd_service(const argparse::Args& args, Context& context);
int cmd_reset_login(const argparse::Args& args, Context& context);
int cmd_update(const argparse::Args& args, Context& context);
int cmd_apply_update(const argparse::Args& args, Context& context);

// The data directory's recording, for `compact --db ""`.
std::string config_path_default();

// Throws CommandError "<db> does not exist" when there is no such file.
void require_recording(const std::string& db);

}  // namespace corvale::cli
