/*
 * Finds, parses and looks up the configuration. Every supported format is turned into the same
 * tree of Node, in which scalars are kept as text, so lookups need not know where a value came
 * from. A Config puts the environment before that tree on each read and reports what it gave to
 * the thread's current Reading, if there is one. ReadConfig and ReadConfigFile return errors to
 * the caller, while ReadConfigIgnoringErrors always yields a Config and keeps earlier results in
 * caches shared by all threads under one mutex.
 */
#include "config/config.hpp"

#include <yaml-cpp/yaml.h>

#include <boost/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <sys/stat.h>

#include "config/reading.hpp"
#include "logging/logger.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace kindrel::config {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return a.size() == b.size() && Lower(a) == Lower(b); }

// Gives the member of that exact name, adding it when absent and marking the node as a section.
// The pointer leads into the section's vector, so adding another member to the same section may
// invalidate it.
Node* Child(Node& section, std::string_view name) {
  for (auto& [k, v] : section.members)
    if (k == name) return &v;
  section.is_section = true;
  section.members.emplace_back(std::string(name), Node{});
  return &section.members.back().second;
}

// Places `value` at a dotted key, creating the sections on the way (flat formats).
void SetDotted(Node& root, std::string_view key, std::string value) {
  // Walks down one part at a time: "a.b.c" enters or creates a, then b, then c, and the text lands
  // on c. Only the deepest pointer is kept, so growing a vector on the way cannot leave it
  // dangling. A key given twice keeps its last value.
  Node* at = &root;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string_view part = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    at = Child(*at, part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  at->scalar = std::move(value);
}

// ---- YAML
Node FromYaml(const YAML::Node& y) {
  // A null value matches none of the branches and stays an empty scalar, which reads like a
  // missing key.
  Node n;
  if (y.IsMap()) {
    n.is_section = true;
    // A name that cannot be read as text becomes "" instead of throwing.
    for (const auto& kv : y) n.members.emplace_back(kv.first.as<std::string>(""), FromYaml(kv.second));
  } else if (y.IsScalar()) {
    n.scalar = y.Scalar();
  } else if (y.IsSequence()) {
    // A list is kept as one line of flow text such as [a, b], since a Node has no list form.
    YAML::Emitter e;
    e << YAML::Flow << y;
    n.scalar = e.c_str();
  }
  return n;
}

Result<Node> ParseYaml(std::string_view text) {
  try {
    YAML::Node y = YAML::Load(std::string(text));
    // An empty document is null and passes: its root is no section, so each lookup in the file
    // finds nothing and only the environment counts.
    if (!y.IsNull() && !y.IsMap())
      return Fail(Error::InvalidArgument("While parsing config: the YAML document is not a mapping"));
    return FromYaml(y);
  } catch (const YAML::Exception& e) {
    return Fail(Error::InvalidArgument(std::string("While parsing config: ") + e.what()));
  }
}

// ---- JSON
Node FromJson(const boost::json::value& v) {
  // Numbers and booleans become text, so 8080 and "8080" read alike afterwards. Null turns into an
  // empty scalar, and an array is kept as its JSON text.
  Node n;
  switch (v.kind()) {
    case boost::json::kind::object:
      n.is_section = true;
      for (const auto& m : v.get_object()) n.members.emplace_back(std::string(m.key()), FromJson(m.value()));
      break;
    case boost::json::kind::string: n.scalar = std::string(v.get_string()); break;
    case boost::json::kind::int64: n.scalar = std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: n.scalar = std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: n.scalar = json::FormatDouble(v.get_double()); break;
    case boost::json::kind::bool_: n.scalar = v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::null: break;
    case boost::json::kind::array: n.scalar = boost::json::serialize(v); break;
  }
  return n;
}

Result<Node> ParseJson(std::string_view text) {
  boost::json::error_code ec;
  // With an error code passed in, malformed text is reported through ec and not thrown.
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec) return Fail(Error::InvalidArgument("While parsing config: " + ec.message()));
  if (!v.is_object()) return Fail(Error::InvalidArgument("While parsing config: the JSON document is not an object"));
  return FromJson(v);
}

// ---- TOML
Node FromToml(const toml::node& t) {
  Node n;
  if (const auto* table = t.as_table()) {
    n.is_section = true;
    for (const auto& [k, v] : *table) n.members.emplace_back(std::string(k.str()), FromToml(v));
  } else if (const auto* s = t.as_string()) {
    n.scalar = s->get();
  } else if (const auto* i = t.as_integer()) {
    n.scalar = std::to_string(i->get());
  } else if (const auto* f = t.as_floating_point()) {
    n.scalar = json::FormatDouble(f->get());
  } else if (const auto* b = t.as_boolean()) {
    n.scalar = b->get() ? "true" : "false";
  } else {
    // What is left are arrays, dates and times, which are kept in the text form toml++ prints.
    std::ostringstream os;
    t.visit([&](const auto& x) { os << x; });
    n.scalar = os.str();
  }
  return n;
}

Result<Node> ParseToml(std::string_view text) {
  try {
    toml::table t = toml::parse(text);
    return FromToml(t);
  } catch (const toml::parse_error& e) {
    return Fail(Error::InvalidArgument("While parsing config: " + std::string(e.description())));
  }
}

// ---- key=value formats
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Unquote(std::string_view v) {
  // Strips one matching pair only and leaves escapes inside as they are. The size test keeps a
  // lone quote character from counting as both ends.
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

// Reads the line formats: `ini` turns on [section] headers, `dotenv` accepts a leading "export ",
// and with neither set a ":" separates key and value as well as "=".
Result<Node> ParseLines(std::string_view text, bool ini, bool dotenv) {
  Node root;
  root.is_section = true;
  std::string section;
  size_t line_no = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = Trim(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    // Moving past the size ends the loop after a last line without a newline. For "a=1\n", of size
    // 4, the second round starts at 4, sees an empty line and sets pos to 5.
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    ++line_no;
    // Comments are recognised only at the start of a line; a "#" behind a value belongs to the
    // value.
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '!') continue;
    if (ini && line.front() == '[' && line.back() == ']') {
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    if (dotenv && line.starts_with("export ")) line = Trim(line.substr(7));
    // Splits at the first separator only, so "a=b=c" gives the key a and the value "b=c".
    size_t eq = line.find_first_of(ini || dotenv ? "=" : "=:");
    if (eq == std::string_view::npos)
      return Fail(
          Error::InvalidArgument("While parsing config: line " + std::to_string(line_no) + " holds no key and value"));
    std::string key(Trim(line.substr(0, eq)));
    // In section "db", "port=1" is stored as db.port. A header with dots, such as [a.b], nests as
    // well, because SetDotted splits the joined key.
    if (!section.empty()) key = section + "." + key;
    // Trimming comes before unquoting, so blanks inside the quotes survive.
    SetDotted(root, key, Unquote(Trim(line.substr(eq + 1))));
  }
  return root;
}

// Follows the dotted key one section at a time and returns null as soon as a part is missing or a
// scalar stands in the way. As the key is split at each dot, a member whose own name holds a dot
// cannot be reached here; GetStringMap on its section gives it.
const Node* FindIn(const Node& root, std::string_view key) {
  const Node* at = &root;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string_view part = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!at->is_section) return nullptr;
    const Node* next = nullptr;
    // An exact match wins over one that differs only in case. Neither loop stops early, so among
    // equal names the last one counts, as in most formats where a later line overrides.
    for (const auto& [k, v] : at->members)
      if (k == part) next = &v;
    if (next == nullptr)
      for (const auto& [k, v] : at->members)
        if (EqualFold(k, part)) next = &v;
    if (next == nullptr) return nullptr;
    at = next;
    if (dot == std::string_view::npos) return at;
    start = dot + 1;
  }
}

struct EnvValue {
  std::string name;
  std::string value;
};

std::optional<EnvValue> EnvNamed(std::string name) {
  const char* v = std::getenv(name.c_str());
  // A variable set to nothing counts as unset, so it cannot blank out a value from the file.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return EnvValue{std::move(name), v};
}

// The key's own variable wins over its spelling with "_" for "-" when both are set.
std::optional<EnvValue> Env(std::string_view key) {
  if (auto exact = EnvNamed(Config::EnvName(key))) return exact;
  // Without a hyphen both spellings are the same name, and a second lookup would find nothing new.
  if (key.find('-') == std::string_view::npos) return std::nullopt;
  return EnvNamed(Config::ShellEnvName(key));
}

// The order is the priority of the search in FindConfigFile: with config.json and config.yaml side
// by side, config.json is taken.
constexpr std::string_view kExtensions[] = {"json", "toml", "yaml",   "yml",    "properties", "props",
                                            "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

}  // namespace

std::string Config::EnvName(std::string_view key) {
  std::string name(key);
  for (char& c : name) {
    if (c == '.') c = '_';
    else c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

std::string Config::ShellEnvName(std::string_view key) {
  std::string name = EnvName(key);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

const Node* Config::Find(std::string_view key) const { return FindIn(root_, key); }

// The environment comes first, then the file. A missing key and a key that names a section both
// give "".
std::string Config::GetString(std::string_view key) const {
  std::string value;
  if (auto env = Env(key)) {
    value = std::move(env->value);
  } else {
    const Node* n = Find(key);
    if (n != nullptr && !n->is_section) value = n->scalar;
  }
  // Noted even when nothing was found, so the Reading learns which keys the program asks for and
  // Knows can accept them.
  if (Reading* reading = Reading::Current()) reading->Read(key, value);
  return value;
}

bool Config::GetBool(std::string_view key) const {
  std::string v = GetString(key);
  const bool on = v == "true" || v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "True";
  // Overwrites the raw text that GetString has just noted, so "1" is shown as "true" and "yes" as
  // "false".
  if (Reading* reading = Reading::Current()) reading->Read(key, on ? "true" : "false");
  return on;
}

namespace {
// Goes down depth first and joins the names with dots. An empty section adds nothing.
void CollectKeys(const Node& node, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [name, child] : node.members) {
    std::string key = prefix.empty() ? name : prefix + "." + name;
    if (child.is_section) CollectKeys(child, key, out);
    else out.push_back(std::move(key));
  }
}
}  // namespace

std::vector<std::string> Config::FileKeys() const {
  std::vector<std::string> keys;
  CollectKeys(root_, "", keys);
  return keys;
}

Result<std::map<std::string, std::string>> Config::GetStringMap(std::string_view key) const {
  auto read = ReadStringMap(key);
  if (Reading* reading = Reading::Current()) {
    // Marks the whole section as known, so names under it that the program never asks for singly
    // are accepted too. Only the number of entries is noted, which keeps the values out of the
    // report.
    reading->ReadSection(key);
    reading->Read(key, read ? "(" + std::to_string(read->size()) + " entries)" : "(unreadable)");
  }
  return read;
}

Result<std::map<std::string, std::string>> Config::ReadStringMap(std::string_view key) const {
  std::map<std::string, std::string> out;
  // The variable replaces the section as a whole; its entries are not merged with those of the
  // file.
  if (auto env = Env(key)) {
    auto v = json::ParseOne(env->value);
    if (!v || !v->is_object())
      return Fail(Error::InvalidArgument("configuration " + env->name + " must hold a JSON object of strings"));
    for (const auto& m : v->get_object()) {
      if (!m.value().is_string())
        return Fail(Error::InvalidArgument("configuration " + env->name + " must hold a JSON object of strings"));
      out.emplace(std::string(m.key()), std::string(m.value().get_string()));
    }
    return out;
  }
  const Node* n = Find(key);
  if (n == nullptr) return out;
  if (!n->is_section) {
    // A key with nothing behind it, such as a YAML null, counts as an empty section.
    if (n->scalar.empty()) return out;
    return Fail(
        Error::InvalidArgument("configuration key " + std::string(key) + " must be a section of key/value pairs"));
  }
  // Only one level deep: a nested section appears under its name with its scalar text, normally
  // "".
  for (const auto& [k, v] : n->members) out[k] = v.scalar;
  return out;
}

Result<Config> ParseConfig(std::string_view text, std::string_view format) {
  std::string f = Lower(format);
  // Starts out as the error for an unknown format, which stands unless one of the branches below
  // replaces it.
  Result<Node> root = Fail(Error::InvalidArgument("Unsupported Config Type \"" + f + "\""));
  if (f == "json") root = ParseJson(text);
  else if (f == "toml") root = ParseToml(text);
  else if (f == "yaml" || f == "yml") root = ParseYaml(text);
  else if (f == "properties" || f == "props" || f == "prop") root = ParseLines(text, false, false);
  else if (f == "dotenv" || f == "env") root = ParseLines(text, false, true);
  else if (f == "ini") root = ParseLines(text, true, false);
  if (!root) return std::unexpected(root.error());
  return Config(std::move(*root));
}

std::filesystem::path FindConfigFile(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::string_view ext : kExtensions) {
    std::filesystem::path file = dir / ("config." + std::string(ext));
    // The error code keeps an unreadable path from throwing; it then counts as not being a file
    // and the search goes on.
    if (std::filesystem::is_regular_file(file, ec)) return file;
  }
  return {};
}

Result<std::shared_ptr<const Config>> ReadConfigFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return Fail(Error::InvalidArgument("Config File \"" + file.string() + "\" Not Found or not a regular file"));
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(Error::InvalidArgument("open " + file.string() + ": cannot read the configuration file"));
  std::stringstream buf;
  buf << in.rdbuf();
  std::string ext = file.extension().string();
  // The extension carries its dot, so ".json" is cut to "json". A file without one passes an empty
  // format, which ParseConfig refuses.
  auto cfg = ParseConfig(buf.str(), ext.empty() ? ext : ext.substr(1));
  if (!cfg) return std::unexpected(cfg.error());
  return std::make_shared<const Config>(std::move(*cfg));
}

Result<std::shared_ptr<const Config>> ReadConfig(const std::filesystem::path& dir) {
  std::filesystem::path file = FindConfigFile(dir);
  if (!file.empty()) return ReadConfigFile(file);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(dir, ec);
  return Fail(
      Error::InvalidArgument("Config File \"config\" Not Found in \"[" + abs.lexically_normal().string() + "]\""));
}

namespace {
// Written once by the entry before any other thread starts; only read afterwards.
std::filesystem::path startup_location = ".";
}  // namespace

void SetStartupLocation(std::filesystem::path where) {
  // Made absolute at once, so the file stays the same whatever the working directory becomes.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(where, ec);
  // When the path cannot be made absolute it is kept as given.
  startup_location = ec ? std::move(where) : std::move(absolute);
}
const std::filesystem::path& StartupLocation() { return startup_location; }

Result<std::shared_ptr<const Config>> ReadConfigAt(const std::filesystem::path& where) {
  std::error_code ec;
  // A path that does not exist is no directory, so it goes to ReadConfigFile, whose error names
  // it.
  return std::filesystem::is_directory(where, ec) ? ReadConfig(where) : ReadConfigFile(where);
}

namespace {

// What one stat call tells of a path: enough to see that it was replaced, rewritten or touched.
struct Stamp {
  bool exists = false;
  bool folder = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::chrono::nanoseconds modified{0};
  std::chrono::nanoseconds changed{0};
  bool operator==(const Stamp&) const = default;
};

std::chrono::nanoseconds Since1970(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

Stamp StampOf(const std::filesystem::path& path) {
  struct stat st {};
  // Follows symbolic links, so the stamp describes the target. All failures give the same empty
  // stamp, and a path that stays missing compares equal from call to call.
  if (::stat(path.c_str(), &st) != 0) return {};
  return Stamp{.exists = true,
               .folder = S_ISDIR(st.st_mode),
               .regular = S_ISREG(st.st_mode),
               .device = st.st_dev,
               .inode = st.st_ino,
               .size = st.st_size,
               .modified = Since1970(st.st_mtim),
               .changed = Since1970(st.st_ctim)};
}

// The clock behind modification times is coarse: a path changed less than a second ago could change
// again within the same tick and keep its stamp.
bool SettledLongEnough(const Stamp& stamp) {
  // The later of the two times decides. A path touched 0.3 seconds ago is not settled, while one
  // that does not exist is.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return !stamp.exists || now - std::max(stamp.modified, stamp.changed) > std::chrono::seconds(1);
}

}  // namespace

std::shared_ptr<const Config> ReadConfigIgnoringErrors(const std::filesystem::path& where) {
  // Parsing costs far more than looking at the file, so the last result is kept while neither the
  // file nor, when a folder is searched, the folder has changed: a folder's stamp changes whenever
  // a name in it comes or goes, so the search would find the same file. A change is seen at once, at
  // the cost of one stat call for a named file and two for a searched folder.
  struct Seen {
    Stamp where;
    std::filesystem::path file;
    Stamp file_stamp;
    std::shared_ptr<const Config> config;
  };
  // Guards the three maps below, each keyed by the path the caller asked for. It is not held while
  // files are read or parsed, so two threads may parse the same file at once and the later one
  // fills the cache.
  static std::mutex mu;
  static std::map<std::filesystem::path, Seen> cache;
  static std::map<std::filesystem::path, std::shared_ptr<const Config>> last_good;
  static std::map<std::filesystem::path, Stamp> told_faulty;

  // Taken before the file is read. If the file changes during the read, the older stamp is kept
  // with the result, and the next call sees a difference and reads again.
  const Stamp where_stamp = StampOf(where);
  {
    std::unique_lock lock(mu);
    auto it = cache.find(where);
    if (it != cache.end() && it->second.where == where_stamp) {
      // For a named file the stamp just compared is the file's own, and an empty file name means
      // the folder held no configuration, so no second stat call is needed.
      if (!where_stamp.folder || it->second.file.empty()) return it->second.config;
      // Copied so that the stat call below runs without the lock, while another thread may replace
      // the entry.
      const Seen seen = it->second;
      lock.unlock();
      if (StampOf(seen.file) == seen.file_stamp) return seen.config;
    }
  }
  std::filesystem::path file = where_stamp.folder ? FindConfigFile(where) : where;
  // A missing path or something like a device or pipe is not opened; it counts as having no file.
  if (!where_stamp.folder && !where_stamp.regular) file.clear();
  const Stamp file_stamp = !where_stamp.folder ? where_stamp : file.empty() ? Stamp{} : StampOf(file);
  // The file just found is the one read: the folder is not searched twice, and what is kept is the
  // file its stamp describes.
  std::shared_ptr<const Config> config;
  if (!file.empty()) {
    auto read = ReadConfigFile(file);
    if (read) {
      config = *read;
      std::lock_guard lock(mu);
      last_good[where] = config;
    } else {
      // A file being edited into a fault must not silently drop what it set (the routing server's
      // address, say): its last good reading is kept, and one line tells so for each faulty version.
      std::lock_guard lock(mu);
      if (auto good = last_good.find(where); good != last_good.end()) config = good->second;
      // A new entry starts as the empty stamp, which differs from that of an existing file, so the
      // first fault is told. Further calls stay silent until the stamp changes.
      if (auto& told = told_faulty[where]; !(told == file_stamp)) {
        told = file_stamp;
        logging::Error(config ? kKeptLastGoodReading : kNoGoodReading, read.error().message());
      }
    }
  }
  // An empty Config still answers from the environment, because GetString looks there first.
  if (!config) config = std::make_shared<const Config>();
  // Until both stamps have settled nothing is stored and each call parses again. The outcome for a
  // faulty file is stored too, so it is not parsed anew on each call.
  if (SettledLongEnough(where_stamp) && SettledLongEnough(file_stamp)) {
    std::lock_guard lock(mu);
    cache[where] = Seen{where_stamp, file, file_stamp, config};
  }
  return config;
}

}  // namespace kindrel::config
