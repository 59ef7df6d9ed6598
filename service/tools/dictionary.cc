#include "service/tools/dictionary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/fd.h"
#include "common/format.h"
#include "common/process.h"
#include "service/programs.h"
#include "service/tools/dispatcher.h"
#include "service/tools/menus.h"
#include "service/tools/sdef.h"

namespace pallix {

namespace {

constexpr char kTerminologySuffix[] = ".scriptTerminology";

std::string resourcesOf(const desktopApp& app) { return app.path + "/Contents/Resources"; }

Result<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return errnoError(path);
  return std::string(real.get());
}

Error tooLarge(const std::string& path, size_t most) {
  return Error::wrap(path + " is larger than " + std::to_string(most) + " bytes",
                     resourceTooLarge());
}

Result<std::string> readAtMost(int fd, const std::string& path, size_t most) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoError(path);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > most) return tooLarge(path, most);
  }
}

// The names in `folder` ending in `suffix`, in byte order.
std::vector<std::string> namesEndingIn(const std::string& folder, std::string_view suffix) {
  std::vector<std::string> names;
  struct closeDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, closeDir> dir(::opendir(folder.c_str()));
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name(e->d_name);
    if (name.ends_with(suffix)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An sdef past the bound: the app is scriptable, only its terms are not
// listed.
json::Value tooLargeToList(const desktopApp& app, const std::string& name) {
  json::Value v = json::Value::map();
  v.set("app", app.name).set("scriptable", true);
  v.set("commands", json::Value::array()).set("classes", json::Value::array());
  v.set("next", app.name + "'s scripting dictionary (" + name + ") is larger than the " +
                    std::to_string(kResourceMost >> 20) +
                    " MiB this tool reads, so its terms are not listed; " + app.name +
                    " can be scripted: write desktop_script in its own terms.");
  return v;
}

json::Value notScriptable(axReader& reader, const desktopApp& app) {
  auto menus = desktopMenu(reader, app, desktopArgs{});
  json::Value v = json::Value::map();
  v.set("app", app.name)
      .set("scriptable", false)
      .set("menus", menus.ok() ? std::move(menus).value() : json::Value());
  v.set("next", app.name +
                    " cannot be scripted. Work it through its menus (desktop_menu), its controls "
                    "(desktop_find, "
                    "desktop_act) or its screen (desktop_screenshot, desktop_click).");
  return v;
}

// The sdef file `name` (as Info.plist names it) read and decoded.
Result<sdefDoc> sdefNamed(const desktopApp& app, const std::string& name) {
  if (name.empty()) return Error(app.name + "'s Info.plist names no scripting dictionary");
  auto text = readResource(app.path, name, kResourceMost);
  if (!text.ok()) return text.error();
  return parseSdef(*text);
}

}  // namespace

programRunner nativePrograms() {
  return [](const std::vector<std::string>& argv) -> std::optional<std::string> {
    std::vector<std::string> args = argv;
    args[0] = platformProgram(args[0]);
    RunOptions o;
    o.timeout = kProgramDeadline;
    auto r = run(args, o);
    if (!r.ok() || r->failure()) return std::nullopt;
    return std::move(r->out);
  };
}

std::string sdefOf(const desktopApp& app, const programRunner& run) {
  if (app.path.empty()) return {};
  auto out = run({"/usr/libexec/PlistBuddy", "-c", "Print :OSAScriptingDefinition",
                  app.path + "/Contents/Info.plist"});
  return out ? trimSpace(*out) : std::string();
}

const Error& resourceTooLarge() {
  static const Error e("a file of the bundle is larger than this tool reads");
  return e;
}

Result<resourceFile> openResource(const std::string& bundle, const std::string& name, size_t most) {
  if (name.empty() || name.front() == '/')
    return Error(name + " does not name a file inside the bundle's resources");
  // The boundary is fixed by the bundle's own real path, so a Resources
  // folder that is itself a link cannot carry it elsewhere.
  auto root = realPath(bundle);
  if (!root.ok()) return root.error();
  const std::string folder = *root + "/Contents/Resources";
  auto file = realPath(folder + "/" + name);
  if (!file.ok()) return file.error();
  if (!file->starts_with(folder + "/")) return Error(name + " leads outside " + folder);
  resourceFile out{*file,
                   UniqueFd(::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK))};
  if (!out.fd.valid()) return errnoError(*file);
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0) return errnoError(*file);
  if (!S_ISREG(st.st_mode)) return Error(*file + " is not a regular file");
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > most) return tooLarge(*file, most);
  return out;
}

Result<std::string> readResource(const std::string& bundle, const std::string& name, size_t most) {
  auto file = openResource(bundle, name, most);
  if (!file.ok()) return file.error();
  return readAtMost(file->fd.get(), file->path, most);
}

Result<sdefDoc> appSdef(const desktopApp& app, const programRunner& run) {
  return sdefNamed(app, sdefOf(app, run));
}

std::optional<std::vector<std::string>> legacyTerms(const desktopApp& app,
                                                    const programRunner& run) {
  if (app.path.empty()) return std::nullopt;
  const auto names = namesEndingIn(resourcesOf(app), kTerminologySuffix);
  if (names.empty()) return std::nullopt;
  // plutil opens the file itself: it is given the real path that was checked.
  auto file = openResource(app.path, names.front(), kResourceMost);
  if (!file.ok()) return std::nullopt;
  auto out = run({"plutil", "-convert", "json", "-o", "-", file->path});
  if (!out) return std::nullopt;
  auto lines = legacyLines(*out);
  if (!lines.ok()) return std::nullopt;
  return std::move(lines).value();
}

Result<json::Value> desktopDictionary(axReader& reader, const programRunner& run,
                                      const desktopApp& app, const desktopArgs& args) {
  const std::string filter = lowerCase(trimSpace(args.Name));
  if (std::string name = sdefOf(app, run); !name.empty()) {
    auto doc = sdefNamed(app, name);
    if (doc.ok()) return dictionaryOf(app.name, *doc, filter);
    if (doc.error().is(resourceTooLarge())) return tooLargeToList(app, name);
  }
  if (auto terms = legacyTerms(app, run); terms && !terms->empty()) {
    json::Value list = json::Value::array();
    for (std::string& t : *terms) list.push(std::move(t));
    json::Value v = json::Value::map();
    v.set("app", app.name).set("scriptable", true).set("terms", std::move(list));
    v.set("next",
          "An older dictionary: the standard commands (get, set, make, count, delete, save, close) "
          "work "
          "on these classes.");
    return v;
  }
  return notScriptable(reader, app);
}

}  // namespace pallix
