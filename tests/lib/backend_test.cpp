// The backend as the shells see it, in process and through the headless host kvl-host.
#include "lib/backend.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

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
  // A failed start ends the test here, before the double dereference below reaches through the
  // Result and the pointer it holds.
  ASSERT_TRUE(backend) << backend.error();
  EXPECT_EQ(invoke(**backend, "no_such_command", "{}").error(), "Command no_such_command not found");
  // Only the case of the first letter differs from the real command, so this shows that names are
  // compared exactly.
  EXPECT_EQ(invoke(**backend, "Get_app_features", "{}").error(), "Command Get_app_features not found");
  // An array is no argument object, yet the command answers, since it takes no arguments that
  // would have to be read from the body.
  EXPECT_EQ(invoke(**backend, "get_app_features", "[]"), R"({"importExport":true,"vaultFileOps":false})");
  EXPECT_TRUE(std::filesystem::exists(dir.file("logs") / "korvalune.log"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.json")));  // start-up never writes it
}

TEST(Backend, VaultPathsMustBeNonEmptyAbsoluteAndFreeOfNul) {
  testkit::TempDir dir;
  NullShell shell;
  auto backend = Backend::start({"korvalune", "--data-dir", dir.path().string()}, shell, {.log_to_stdout = false});
  ASSERT_TRUE(backend) << backend.error();
  // Remembered so that the end of the test can show that none of the refused calls moved the
  // backend to another vault.
  const std::string current = invoke(**backend, "get_current_database_path", "{}").value();
  struct Case {
    const char* path_json;
    const char* error;
  };
  for (const Case& bad : {Case{R"("")", "The vault path is empty"},
                          Case{R"("/tmp/a\u0000b.vault")", "The vault path holds a NUL character"},
                          Case{R"("relative.vault")", "The vault path must be absolute"}}) {
    SCOPED_TRACE(bad.path_json);
    const std::string path = bad.path_json;
    // Every command that takes a path for a vault to open or write must give the same error text
    // for the same bad path, whatever its other arguments are.
    for (const auto& [name, args] : std::initializer_list<std::pair<const char*, std::string>>{
             {"switch_database", R"({"newPath":)" + path + R"(,"passphrase":null})"},
             {"try_switch_database", R"({"newPath":)" + path + R"(,"passphrase":null})"},
             {"create_new_vault", R"({"name":"n","path":)" + path + "}"},
             {"save_database_as", R"({"newPath":)" + path + "}"},
             {"reencrypt_database", R"({"newPath":)" + path + R"(,"passphrase":"p"})"},
         }) {
      SCOPED_TRACE(name);
      auto answer = invoke(**backend, name, args);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), bad.error);
    }
    // Asking whether a vault exists is not an error for a bad path; the answer is simply false.
    EXPECT_EQ(invoke(**backend, "vault_exists", R"({"path":)" + path + "}"), "false");
  }
  EXPECT_EQ(invoke(**backend, "get_current_database_path", "{}"), current);
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.json")));
  // A relative path would resolve against the working directory of the test process, so that is
  // where a wrongly accepted one would leave its file.
  EXPECT_FALSE(std::filesystem::exists("relative.vault"));
}

TEST(Backend, StartUpRemovesTheLeftoversOfAnInterruptedSaveAsOrReencryption) {
  testkit::TempDir dir;
  // The contents are plain words and no vault, so the clean-up has to go by the file name. The
  // journal has the same name with a suffix and must go as well.
  testkit::write_file_bytes(dir.file(".korvalune.vault.rekey-1712345678901"), "a full copy");
  testkit::write_file_bytes(dir.file(".korvalune.vault.rekey-1712345678901-journal"), "its journal");
  testkit::write_file_bytes(dir.file(".korvalune.vault.saveas-1712345678902"), "another copy");
  NullShell shell;
  auto backend = Backend::start({"korvalune", "--data-dir", dir.path().string()}, shell, {.log_to_stdout = false});
  ASSERT_TRUE(backend) << backend.error();
  EXPECT_FALSE(std::filesystem::exists(dir.file(".korvalune.vault.rekey-1712345678901")));
  EXPECT_FALSE(std::filesystem::exists(dir.file(".korvalune.vault.rekey-1712345678901-journal")));
  EXPECT_FALSE(std::filesystem::exists(dir.file(".korvalune.vault.saveas-1712345678902")));
  // The folder held only leftovers before, so this file was made by the start itself, and the
  // clean-up has to leave it alone although its name is part of theirs.
  EXPECT_TRUE(std::filesystem::exists(dir.file("korvalune.vault")));
}

TEST(Backend, ASecondBackendOnTheSameDataFolderIsRefused) {
  testkit::TempDir dir;
  NullShell shell;
  const std::vector<std::string> args = {"korvalune", "--data-dir", dir.path().string()};
  auto first = Backend::start(args, shell, {.log_to_stdout = false});
  ASSERT_TRUE(first) << first.error();
  auto second = Backend::start(args, shell, {.log_to_stdout = false});
  ASSERT_FALSE(second);
  // The message names the folder, so it is built from this test's own temporary path.
  EXPECT_EQ(second.error(),
            "The data folder " + dir.path().string() + " is in use by another Korvalune process; close that one first");
  // Destroys the first backend through the pointer inside the Result, which has to give up its
  // hold on the folder. Without this step the next start would be refused like the second one.
  first->reset();
  EXPECT_TRUE(Backend::start(args, shell, {.log_to_stdout = false}));
}

// Finds the folder with the built programs. KVL_BINARY_DIR wins if it is set; otherwise it is two
// levels above the running test, so a test at /b/tests/t gives /b. The fallback reads /proc and so
// needs Linux.
std::filesystem::path binary_dir() {
  if (const char* dir = std::getenv("KVL_BINARY_DIR")) return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Runs kvl-host with `input` on standard input; its standard output.
std::string run_host(const std::string& environment, const std::filesystem::path& data_dir, const std::string& input,
                     const testkit::TempDir& scratch) {
  auto input_file = scratch.file("input.jsonl");
  // popen with "r" gives one direction only, the output, so the input has to reach the host by
  // redirection from a file.
  testkit::write_file_bytes(input_file, input);
  // The environment text comes first, where the shell takes NAME='value' as a variable for this
  // one command; an empty text adds nothing. The paths are quoted so that spaces in them do not
  // split the arguments.
  std::string command = environment + " '" + (binary_dir() / "kvl-host").string() + "' --data-dir='" +
                        data_dir.string() + "' < '" + input_file.string() + "'";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // This is the raw wait status and not the exit code: on Linux a program that ends with code 1
  // gives 1 * 256 = 256.
  int status = pclose(pipe);
  // Appended only on failure, so a test that compares the whole output also checks that the host
  // ended with status 0.
  if (status != 0) output += "exit status " + std::to_string(status);
  return output;
}

TEST(KvlHost, AnswersEachRequestLineAndExitsAtTheEndOfInput) {
  if (!std::filesystem::exists(binary_dir() / "kvl-host")) GTEST_SKIP() << "kvl-host is not built";
  testkit::TempDir data, scratch;
  testkit::write_file_bytes(scratch.file("appearance.json"), R"({"theme":"dark"})");
  // An unknown name is answered at once, before the lines after it are read; the rest in their order.
  std::string input =
      "{\"id\":0,\"cmd\":\"not_a_command\",\"args\":{}}\n"
      "{\"id\":1,\"cmd\":\"init_database\",\"args\":{}}\n"
      "\n"
      "{\"id\":\"two\",\"cmd\":\"import_appearance_settings\"}\n";
  // The blank line gets no answer and the request without "args" is still accepted. Ids come back
  // in the type they were sent, number or string. With no dialog answer in the environment the
  // import counts as cancelled.
  EXPECT_EQ(run_host("", data.path(), input, scratch),
            "{\"id\":0,\"err\":\"Command not_a_command not found\"}\n"
            "{\"id\":1,\"ok\":{\"locked\":false,\"vaultOpen\":true,\"openError\":null}}\n"
            "{\"id\":\"two\",\"err\":\"CANCELLED\"}\n");
  // A second host on the same folder, which is free again because the first process has ended. The
  // variable names the file that the dialog would have picked. The bad line is answered with a
  // null id, as none could be read, and does not stop the request after it.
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
  // rfind from position 0 can match only at the very start, so this is a prefix test; the "[{"
  // also shows that the list is not empty.
  EXPECT_EQ(out.rfind("{\"id\":1,\"ok\":[{", 0), 0u) << out;
  EXPECT_NE(out.find("\"title\":\"Vault Details\""), std::string::npos) << out;
  // The second search starts one character past the first title, so finding nothing means that
  // there is no other note.
  EXPECT_EQ(out.find("\"title\":", out.find("\"title\":") + 1), std::string::npos) << "one note only: " << out;
  EXPECT_TRUE(std::filesystem::exists(data.path() / "korvalune.vault"));
  EXPECT_FALSE(std::filesystem::exists(data.path() / "config.json"));
}

TEST(KvlHost, ExitsWithStatusOneWhileAnotherProcessHoldsTheDataFolder) {
  if (!std::filesystem::exists(binary_dir() / "kvl-host")) GTEST_SKIP() << "kvl-host is not built";
  testkit::TempDir data, scratch;
  NullShell shell;
  // The holder lives in the test process and stays alive until the end of the test, so the host
  // below meets a folder held by a different process.
  auto holder = Backend::start({"korvalune", "--data-dir", data.path().string()}, shell, {.log_to_stdout = false});
  ASSERT_TRUE(holder) << holder.error();
  // The whole output is the text added by run_host: the host answered no request on standard
  // output, and 256 is exit code 1 as a wait status.
  EXPECT_EQ(run_host("", data.path(), "{\"id\":1,\"cmd\":\"init_database\",\"args\":{}}\n", scratch),
            "exit status 256");
}

// Without a display the app says so and ends with status 1 (no abort, no core dump).
TEST(App, WithoutADisplayExitsWithStatusOne) {
  const auto app = binary_dir() / "korvalune";
  if (!std::filesystem::exists(app)) GTEST_SKIP() << "the app is not built";
  testkit::TempDir data;
  // Both variables are removed, so neither an X11 nor a Wayland display can be found. popen reads
  // standard output only, hence the redirection of the error stream into it.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + app.string() + "' --data-dir='" +
                              data.path().string() + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  // Tells a normal exit from death by a signal such as that of abort; WEXITSTATUS has a meaning
  // only in the first case.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("Running the application failed: cannot open display:"), std::string::npos) << output;
}

}  // namespace
}  // namespace korvalune
