// SPDX-License-Identifier: BSD-2-Clause
#include "ReportSchema.h"

#include <regex.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace corvane::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Keywords that only describe or hold definitions: nothing to check.
const std::set<std::string> kAnnotations = {"$schema", "$id",         "$defs",   "$comment",
                                            "title",   "description", "default", "examples"};
// The keywords that Run and its helpers act on. Run and Unchecked both report a key that is in
// neither this set nor kAnnotations, so a name added here without code to apply it would pass
// unchecked. "then" and "else" have an effect only beside an "if", because Combined reads them
// from there.
const std::set<std::string> kChecked = {"type",
                                        "enum",
                                        "const",
                                        "properties",
                                        "required",
                                        "additionalProperties",
                                        "items",
                                        "pattern",
                                        "minLength",
                                        "minimum",
                                        "$ref",
                                        "allOf",
                                        "anyOf",
                                        "oneOf",
                                        "not",
                                        "if",
                                        "then",
                                        "else",
                                        "dependentRequired"};

// The folder's schemas by file name, read once.
const std::map<std::string, json> &Published() {
  // The map lives as long as the process, so references into its schemas stay valid through a
  // whole check. If a file fails to parse, the exception leaves call_once without setting the
  // flag, and the next call reads the folder again.
  static std::map<std::string, json> files;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const fs::directory_entry &e : fs::directory_iterator(CORVANE_SCHEMA_DIR)) {
      const std::string name = e.path().filename().string();
      // The ending is 12 characters long, so the size test leaves out a file that has nothing
      // before it.
      if (name.size() > 12 && name.ends_with(".schema.json"))
        files[name] = json::parse(std::ifstream(e.path()));
    }
  });
  return files;
}

// "fwsim-pei" → the file; "common.schema.json#/$defs/x" and
// "https://…/common.schema.json#…" → the file and the pointer.
struct Reference {
  // File is a key of Published(), and pointer is the text of a JSON pointer in it. An empty
  // pointer names the whole file.
  std::string file, pointer;
};
Reference Parse(const std::string &ref, const std::string &within) {
  // The split at '#' comes before the search for a slash, because the pointer has slashes of its
  // own: in "common.schema.json#/$defs/x" the last slash stands before "x". Without a '#', substr
  // takes the whole text and the pointer stays empty.
  const size_t hash = ref.find('#');
  std::string file = ref.substr(0, hash);
  const std::string pointer = hash == std::string::npos ? "" : ref.substr(hash + 1);
  if (const size_t slash = file.rfind('/'); slash != std::string::npos)
    file = file.substr(slash + 1);
  // A bare "#/$defs/x" stays in the file it was found in. Within is empty for a schema passed in
  // whole; the name then stays empty too, and Ref reports that there is no such file.
  if (file.empty()) file = within;
  if (!file.empty() && !file.ends_with(".json")) file += ".schema.json";
  return {file, pointer};
}

// Goes by how the value is stored, so 3 is "integer" and 3.0 is "number". IsType widens this for
// numbers; the messages use the name as it is.
std::string Kind(const json &v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "boolean";
  if (v.is_null()) return "null";
  if (v.is_number_integer() || v.is_number_unsigned()) return "integer";
  return "number";
}
bool IsType(const json &v, const std::string &type) {
  if (type == "number") return v.is_number();
  // A float without a fraction counts as an integer, as JSON Schema has it: 3.0 passes and 3.5
  // does not.
  if (type == "integer")
    return v.is_number_integer() || v.is_number_unsigned() ||
           (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>());
  return Kind(v) == type;
}
// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), since minLength counts
// characters: "é" is C3 A9, two bytes but one code point.
size_t CodePoints(const std::string &s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
// A keyword's rule, or an empty one (nothing to check) when the schema has none.
const json &Member(const json &schema, const char *key) {
  // Static because a reference to it is returned. An empty object gives a loop nothing to visit
  // and contains no key, so callers need no test for a missing keyword.
  static const json kNone = json::object();
  const auto found = schema.find(key);
  return found == schema.end() ? kNone : *found;
}

// Each pattern compiled once (a report holds many hex strings), as a POSIX
// extended expression: the schemas' patterns (anchors, classes, groups,
// counts) mean the same there as in ECMA-262. Null when it does not compile.
const regex_t *Pattern(const std::string &text) {
  // Entries are never erased and a map's nodes do not move, so the pointer handed out stays valid
  // after the lock is released. A refused pattern is kept as null and is not tried again.
  static std::map<std::string, std::unique_ptr<regex_t, void (*)(regex_t *)>> compiled;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  auto found = compiled.find(text);
  if (found == compiled.end()) {
    // An escaped letter (\d, \w, \s) is a class in ECMA-262, a letter here.
    bool escapedLetter = false;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '\\' && std::isalnum(static_cast<unsigned char>(text[i + 1])))
        escapedLetter = true;
      // Steps over the escaped character, so that an escaped backslash followed by "d" is read as
      // a backslash and a plain letter, not as the class.
      if (text[i] == '\\') ++i;
    }
    auto *re = new regex_t;
    // The order of the test matters: with an escaped letter regcomp is not called at all. On
    // either refusal only the struct is deleted, because there is no compiled expression for
    // regfree to release.
    if (escapedLetter || regcomp(re, text.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
      delete re;
      re = nullptr;
    }
    // regfree releases what regcomp allocated inside the struct, and delete the struct itself. The
    // lambda captures nothing, so it converts to the plain function pointer that the map's type
    // names.
    auto release = [](regex_t *r) {
      if (r != nullptr) regfree(r);
      delete r;
    };
    found =
        compiled.emplace(text, std::unique_ptr<regex_t, void (*)(regex_t *)>(re, release)).first;
  }
  return found->second.get();
}

// Shortens a value for a message: up to 60 bytes stay whole, and 61 or more become the first 57
// and three dots. The replace handler keeps dump from throwing on text that is not valid UTF-8,
// such as a damaged report may hold.
std::string Short(const json &v) {
  std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

// Walks value and schema together and adds a line to the caller's vector for each failure, going
// on after the first. Path says where in the value the walk is; file says where the schema lies
// and changes only when Ref crosses into another file. The vector must outlive the Check.
class Check {
 public:
  explicit Check(std::vector<std::string> &errors) : errors_(errors) {}

  // Value at path against schema, which lies in file (for its own #refs).
  void Run(const json &value, const json &schema, const std::string &file,
           const std::string &path) {
    // A schema may be a plain true or false. "additionalProperties": false comes through here,
    // called from Object with the path of the extra member.
    if (schema.is_boolean()) {
      if (!schema.get<bool>()) Fail(path, "no value is allowed here");
      return;
    }
    // Tested on every schema the walk reaches, so a rule that could not be applied shows up as a
    // failure and does not pass in silence.
    for (const auto &[key, rule] : schema.items()) {
      if (!kAnnotations.contains(key) && !kChecked.contains(key))
        Fail(path, "the schema's keyword " + key + " is not one the check knows");
    }
    Types(value, schema, path);
    Values(value, schema, path);
    // The keywords beside a $ref are still applied; the reference adds to them and does not
    // replace them.
    if (schema.contains("$ref")) Ref(value, schema["$ref"].get<std::string>(), file, path);
    // From here on a keyword bears only on its own kind of value: "items" says nothing against a
    // string. Refusing the wrong kind is left to Types.
    if (value.is_object()) Object(value, schema, file, path);
    if (value.is_array() && schema.contains("items")) {
      for (size_t i = 0; i < value.size(); ++i)
        Run(value[i], schema["items"], file, path + "/" + std::to_string(i));
    }
    if (value.is_string()) Text(value.get<std::string>(), schema, path);
    // The bound itself passes. Both sides are compared as doubles, whichever way the numbers are
    // stored.
    if (value.is_number() && schema.contains("minimum") &&
        value.get<double>() < schema["minimum"].get<double>())
      Fail(path, Short(value) + " is below the minimum " + Short(schema["minimum"]));
    Combined(value, schema, file, path);
  }

 private:
  // The root's path is the empty string, which is printed as "/" so that the line still begins
  // with a place.
  void Fail(const std::string &path, const std::string &what) {
    errors_.push_back((path.empty() ? "/" : path) + ": " + what);
  }
  // Whether the value conforms, without reporting.
  bool Passes(const json &value, const json &schema, const std::string &file,
              const std::string &path, std::string *first = nullptr) {
    // A second Check with a list of its own makes the trial run, so failures of a choice that is
    // only being tried do not reach errors_. Only the first is handed back, to keep the messages
    // of anyOf and oneOf short.
    std::vector<std::string> errors;
    Check(errors).Run(value, schema, file, path);
    if (first != nullptr && !errors.empty()) *first = errors.front();
    return errors.empty();
  }

  void Types(const json &value, const json &schema, const std::string &path) {
    if (!schema.contains("type")) return;
    const json &type = schema["type"];
    // "type" may be one name or a list of them: ["string", "null"] takes either kind.
    const bool ok = type.is_array() ? std::any_of(type.begin(), type.end(),
                                                  [&](const json &t) { return IsType(value, t); })
                                    : IsType(value, type);
    if (!ok) Fail(path, "is " + Kind(value) + ", not " + Short(type));
  }
  void Values(const json &value, const json &schema, const std::string &path) {
    // json compares numbers by value, so 1 equals 1.0 here and in the enum below.
    if (schema.contains("const") && value != schema["const"])
      Fail(path, Short(value) + " is not " + Short(schema["const"]));
    if (schema.contains("enum")) {
      const json &choices = schema["enum"];
      if (std::find(choices.begin(), choices.end(), value) == choices.end())
        Fail(path, Short(value) + " is none of " + Short(choices));
    }
  }
  void Ref(const json &value, const std::string &ref, const std::string &file,
           const std::string &path) {
    const Reference r = Parse(ref, file);
    const auto &files = Published();
    const auto found = files.find(r.file);
    if (found == files.end()) return Fail(path, "$ref " + ref + ": no schema file " + r.file);
    const json::json_pointer pointer(r.pointer);
    // Asked first because at() throws when the pointer leads nowhere; this way it becomes a line
    // in the report.
    if (!found->second.contains(pointer)) return Fail(path, "$ref " + ref + ": nothing there");
    // Passes on the target's file, not the caller's, so that a "#/..." inside the target is looked
    // up where it was written.
    Run(value, found->second.at(pointer), r.file, path);
  }
  void Object(const json &value, const json &schema, const std::string &file,
              const std::string &path) {
    for (const json &key : Member(schema, "required")) {
      if (!value.contains(key.get<std::string>()))
        Fail(path, key.get<std::string>() + " is required");
    }
    const json &properties = Member(schema, "properties");
    for (const auto &[key, member] : value.items()) {
      // A member goes either to its own rule or to additionalProperties, never to both. With only
      // "a" under properties and additionalProperties false, {"a": 1, "b": 2} fails at /b. Only
      // the properties of this same schema object count, not those of an allOf part.
      if (properties.contains(key))
        Run(member, properties[key], file, path + "/" + key);
      else if (schema.contains("additionalProperties"))
        Run(member, schema["additionalProperties"], file, path + "/" + key);
    }
    // With {"a": ["b"]}, a value that has "a" must have "b" as well; one without "a" is not asked
    // for it.
    for (const auto &[key, needs] : Member(schema, "dependentRequired").items()) {
      if (!value.contains(key)) continue;
      for (const json &other : needs) {
        if (!value.contains(other.get<std::string>()))
          Fail(path, other.get<std::string>() + " is required beside " + key);
      }
    }
  }
  void Text(const std::string &text, const json &schema, const std::string &path) {
    if (schema.contains("minLength") && CodePoints(text) < schema["minLength"].get<size_t>())
      Fail(path, "\"" + text + "\" is shorter than " + Short(schema["minLength"]));
    if (!schema.contains("pattern")) return;
    // regexec looks for a match anywhere in the text, so a pattern holds the whole string only if
    // it carries its own ^ and $.
    const regex_t *pattern = Pattern(schema["pattern"].get<std::string>());
    if (pattern == nullptr)
      Fail(path, "the schema's pattern " + Short(schema["pattern"]) +
                     " is not one the check reads (POSIX extended, no escaped letters)");
    else if (regexec(pattern, text.c_str(), 0, nullptr, 0) != 0)
      Fail(path, Short(text) + " does not match " + Short(schema["pattern"]));
  }
  void Combined(const json &value, const json &schema, const std::string &file,
                const std::string &path) {
    // The parts of allOf report straight into errors_, since each of them must hold. The keywords
    // below need only a yes or no and go through Passes.
    for (const json &part : Member(schema, "allOf")) Run(value, part, file, path);
    for (const char *key : {"anyOf", "oneOf"}) {
      if (!schema.contains(key)) continue;
      std::string why;
      size_t matched = 0, n = 0;
      for (const json &part : schema[key]) {
        std::string first;
        // Adds 1 for a choice that passes. For the others the first failure is kept with the
        // choice's index, as in "[0] /: is string, not "integer"".
        matched += Passes(value, part, file, path, &first);
        if (!first.empty())
          why += (why.empty() ? "" : "; ") + ("[" + std::to_string(n) + "] " + first);
        ++n;
      }
      // Both keywords fail when nothing matches. Two matches satisfy anyOf but break oneOf, which
      // wants exactly one.
      if (matched == 0)
        Fail(path, std::string("matches none of the ") + key + " choices: " + why);
      else if (matched > 1 && std::string(key) == "oneOf")
        Fail(path, "matches " + std::to_string(matched) + " of the oneOf choices, not one");
    }
    if (schema.contains("not") && Passes(value, schema["not"], file, path))
      Fail(path, Short(value) + " matches what \"not\" excludes: " + Short(schema["not"]));
    if (schema.contains("if")) {
      // The outcome of "if" is no failure in itself; it only picks the branch. A branch the schema
      // lacks asks nothing of the value.
      const char *branch = Passes(value, schema["if"], file, path) ? "then" : "else";
      if (schema.contains(branch)) Run(value, schema[branch], file, path);
    }
  }

  std::vector<std::string> &errors_;
};

// Walks the schema alone, without a value, and so reaches branches that no report under test
// happens to use. At grows into the pointer to the keyword that is reported.
void Unchecked(const json &schema, const std::string &file, const std::string &at,
               std::vector<std::string> &out) {
  if (!schema.is_object()) return;
  for (const auto &[key, rule] : schema.items()) {
    const std::string here = at + "/" + key;
    if (!kAnnotations.contains(key) && !kChecked.contains(key)) out.push_back(file + ": " + here);
    // The keys under these two are names chosen by the schema, not keywords, so the walk skips
    // that level and goes on with the schemas below it.
    if (key == "properties" || key == "$defs") {
      for (const auto &[name, sub] : rule.items()) Unchecked(sub, file, here + "/" + name, out);
    } else if (rule.is_array() && key != "enum" && key != "required" && key != "type") {
      for (size_t i = 0; i < rule.size(); ++i)
        Unchecked(rule[i], file, here + "/" + std::to_string(i), out);
    } else if (rule.is_object() && key != "const" && key != "dependentRequired") {
      Unchecked(rule, file, here, out);
    }
  }
}

// The report the guard writes when it ends a run (ChildRun.cpp): these three
// keys alone, with a time-out or an emulator that died.
bool IsEnding(const json &report) {
  // A size of three together with the three names means these keys and no others, so a full report
  // that also has them is not taken for an ending.
  if (!report.is_object() || report.size() != 3 || !report.contains("debug_console") ||
      !report.contains("instructions") || !report.contains("outcome") ||
      !report["outcome"].is_object())
    return false;
  const std::string kind = report["outcome"].value("kind", "");
  return kind == "timeout" || kind == "emulator_failure";
}

}  // namespace

// Wraps the name in a $ref, so that Parse and Ref find the file: "fwsim-pei" becomes
// "fwsim-pei.schema.json". An unknown name comes back as an error line.
std::vector<std::string> SchemaErrors(const json &value, const std::string &schema) {
  return SchemaErrorsAgainst(value, json{{"$ref", schema}});
}

// Starts with no file, so a $ref in the given schema has to name one; a bare "#/..." has nothing
// to refer to and is reported.
std::vector<std::string> SchemaErrorsAgainst(const json &value, const json &schema) {
  std::vector<std::string> errors;
  Check(errors).Run(value, schema, "", "");
  return errors;
}

std::vector<std::string> UncheckedSchemaKeywords() {
  std::vector<std::string> out;
  for (const auto &[file, schema] : Published()) Unchecked(schema, file, "", out);
  return out;
}

std::vector<std::string> ReportSchemaErrors(const std::string &command,
                                            const std::vector<std::string> &args, int code,
                                            const std::string &out) {
  if (std::find(args.begin(), args.end(), "--json") == args.end()) return {};
  const std::string what = "fwsim " + command + " --json";
  // With exceptions off, bad JSON yields a discarded value, which the next line turns into an
  // error with the first 200 bytes of the output.
  const json report = json::parse(out, nullptr, /*allow_exceptions=*/false);
  if (report.is_discarded()) return {what + ": stdout is not JSON: " + out.substr(0, 200)};
  // Exit code 2 is decided first, whatever the report looks like. Only then does its shape tell an
  // ending from the command's own report.
  const std::string schema = code == 2 ? "error" : IsEnding(report) ? "ending" : "fwsim-" + command;
  std::vector<std::string> errors = SchemaErrors(report, schema);
  for (std::string &e : errors) e = what + ", " + schema + " schema: " + e;
  return errors;
}

}  // namespace corvane::test
