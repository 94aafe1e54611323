// The backend as the shells see it, in process and through the headless host kvl-host.
#include "lib/backend.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/command_calls.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

using testkit::NullShell;

Result<std::string> invoke(Backend& backend, std::string name, std::string args) {
  return testkit::invoke_and_wait(backend, std::move(name), std::move(args));
}

TEST(Backend, AnswersUnknownNamesAndTheShellCommands) {
  testkit::TempDir dir;
  NullShell shell;
  auto backend = Backend::start({"korvalune", "--data-dir", dir.path().string()}, shell, {.log_to_stdout = false});
  ASSERT_TRUE(backend) << backend.error();
  EXPECT_EQ(invoke(**backend, "no_such_command", "{}").error(), "Command no_such_command not found");
  EXPECT_EQ(invoke(**backend, "Get_app_features", "{}").error(), "Command Get_app_features not found");
  EXPECT_EQ(invoke(**backend, "get_app_features", "[]"), R"({"importExport":true,"vaultFileOps":false})");
  EXPECT_TRUE(std::filesystem::exists(dir.file("logs") / "korvalune.log"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.json")));  // start-up never writes it
}

std::filesystem::path binary_dir() {
  if (const char* dir = std::getenv("KVL_BINARY_DIR")) return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Runs kvl-host with `input` on standard input; its standard output.
std::string run_host(const std::string& environment, const std::filesystem::path& data_dir, const std::string& input,
                     const testkit::TempDir& scratch) {
  auto input_file = scratch.file("input.jsonl");
  testkit::write_file_bytes(input_file, input);
  std::string command = environment + " '" + (binary_dir() / "kvl-host").string() + "' --data-dir='" +
                        data_dir.string() + "' < '" + input_file.string() + "'";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) output += "exit status " + std::to_string(status);
  return output;
}

TEST(KvlHost, AnswersEachRequestLineAndExitsAtTheEndOfInput) {
  if (!std::filesystem::exists(binary_dir() / "kvl-host")) GTEST_SKIP() << "kvl-host is not built";
  testkit::TempDir data, scratch;
  testkit::write_file_bytes(scratch.file("appearance.json"), R"({"theme":"dark"})");
  // An unknown name is answered at once, before the lines after it are read; the rest in their order.
  std::string input =
      "{\"id\":0,\"cmd\":\"sync_status\",\"args\":{}}\n"
      "{\"id\":1,\"cmd\":\"init_database\",\"args\":{}}\n"
      "\n"
      "{\"id\":\"two\",\"cmd\":\"import_appearance_settings\"}\n";
  EXPECT_EQ(run_host("", data.path(), input, scratch),
            "{\"id\":0,\"err\":\"Command sync_status not found\"}\n"
            "{\"id\":1,\"ok\":{\"locked\":false,\"vaultOpen\":true,\"openError\":null}}\n"
            "{\"id\":\"two\",\"err\":\"CANCELLED\"}\n");
  EXPECT_EQ(run_host("KVL_HOST_DIALOG_ANSWER='" + scratch.file("appearance.json").string() + "'", data.path(),
                     "not a request\n{\"id\":3,\"cmd\":\"import_appearance_settings\",\"args\":{}}\n", scratch),
            "{\"id\":null,\"err\":\"invalid request line\"}\n"
            "{\"id\":3,\"ok\":\"{\\\"theme\\\":\\\"dark\\\"}\"}\n");
}

// A new data folder: the default vault is created and seeded with its one note, and no config.json is written.
TEST(KvlHost, NewDataFolderOpensTheSeededDefaultVault) {
  if (!std::filesystem::exists(binary_dir() / "kvl-host")) GTEST_SKIP() << "kvl-host is not built";
  testkit::TempDir data, scratch;
  std::string out = run_host("", data.path(), "{\"id\":1,\"cmd\":\"get_all_notes\",\"args\":{}}\n", scratch);
  EXPECT_EQ(out.rfind("{\"id\":1,\"ok\":[{", 0), 0u) << out;
  EXPECT_NE(out.find("\"title\":\"Vault Details\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\"title\":", out.find("\"title\":") + 1), std::string::npos) << "one note only: " << out;
  EXPECT_TRUE(std::filesystem::exists(data.path() / "korvalune.vault"));
  EXPECT_FALSE(std::filesystem::exists(data.path() / "config.json"));
}

}  // namespace
}  // namespace korvalune
