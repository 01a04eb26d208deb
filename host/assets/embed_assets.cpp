// Build tool: embeds the page's files into the program. Compresses every given file with Brotli
// and writes a C++ source that defines embedded_asset_table() (see asset_table.h), including the
// hash sources of each HTML document's inline <script> and <style> elements.
//
// Usage: quillet_embed_assets --output <file.cpp> --source-dir <dir> [--global-script <file>]
//                             [--alias <key>=<existing key>]... [--override <key>=<file>]... <file>...
//
// An override serves another file's bytes under a page file's key: the build writes the page's
// build settings from the CMake cache and carries them in place of the checked-in defaults.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include "assets/page_hashes.h"

#include "core/try.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path output;
  fs::path source_dir;
  std::optional<fs::path> global_script;
  std::vector<std::pair<std::string, std::string>> aliases;  // second name, existing key
  std::map<std::string, fs::path> overrides;                  // key, file whose bytes it serves
  std::vector<fs::path> files;
};

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--output" && has_value) {
      options.output = argv[++i];
    } else if (arg == "--source-dir" && has_value) {
      options.source_dir = argv[++i];
    } else if (arg == "--global-script" && has_value) {
      options.global_script = argv[++i];
    } else if (arg == "--alias" && has_value) {
      const std::string alias = argv[++i];
      const auto equals = alias.find('=');
      if (equals == std::string::npos) return std::unexpected("alias without '=': " + alias);
      options.aliases.emplace_back(alias.substr(0, equals), alias.substr(equals + 1));
    } else if (arg == "--override" && has_value) {
      const std::string override_text = argv[++i];
      const auto equals = override_text.find('=');
      if (equals == std::string::npos) return std::unexpected("override without '=': " + override_text);
      options.overrides[override_text.substr(0, equals)] = override_text.substr(equals + 1);
    } else if (arg.starts_with("--")) {
      return std::unexpected("unknown or incomplete option: " + std::string(arg));
    } else {
      options.files.emplace_back(arg);
    }
  }
  if (options.output.empty() || options.source_dir.empty()) {
    return std::unexpected("usage: quillet_embed_assets --output <file.cpp> --source-dir <dir> "
                           "[--global-script <file>] [--alias <key>=<existing key>]... "
                           "[--override <key>=<file>]... <file>...");
  }
  return options;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::unexpected(path.string() + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::expected<std::string, std::string> asset_key(const fs::path& source_dir, const fs::path& file) {
  const fs::path relative = fs::weakly_canonical(file).lexically_relative(fs::weakly_canonical(source_dir));
  if (relative.empty() || *relative.begin() == "..") {
    return std::unexpected(file.string() + " is not inside " + source_dir.string());
  }
  return "/" + relative.generic_string();
}

std::expected<std::string, std::string> brotli_compress(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;  // the bound is unknown only for huge inputs
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (!ok) return std::unexpected("Brotli compression failed");
  out.resize(size);
  return out;
}

std::string byte_array(std::string_view bytes) {
  std::ostringstream out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n    ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  return out.str();
}

// A C++ string literal of any bytes; others than printable ASCII as three-digit octal escapes,
// which cannot run into the next character.
std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || c == '?') {  // '?' could start a trigraph
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

std::string hash_entry(quillet::assets::HashTarget target, std::string_view source) {
  const bool is_script = target == quillet::assets::HashTarget::Script;
  return std::string("{HashTarget::") + (is_script ? "Script" : "Style") + ", \"" + std::string(source) + "\"}";
}

// A constexpr array of the entries; C++ has no empty arrays, so an empty list defines none.
std::string array_definition(std::string_view type, std::string_view name, const std::vector<std::string>& entries) {
  if (entries.empty()) return {};
  std::string out = "constexpr " + std::string(type) + " " + std::string(name) + "[] = {\n";
  for (const auto& entry : entries) out += "    " + entry + ",\n";
  return out + "};\n";
}

std::string span_of(std::string_view name, const std::vector<std::string>& entries) {
  return entries.empty() ? std::string("{}") : "std::span(" + std::string(name) + ")";
}

std::expected<std::string, std::string> generate(const Options& options) {
  std::map<std::string, std::string> compressed;            // key -> Brotli body
  std::map<std::string, std::vector<std::string>> hashes;  // HTML key -> hash entries
  std::map<std::string, fs::path> sources;  // key -> the file whose bytes it serves
  for (const fs::path& file : options.files) {
    auto key = TRY(asset_key(options.source_dir, file));
    sources[key] = file;
  }
  for (const auto& [key, file] : options.overrides) {
    if (!sources.contains(key)) return std::unexpected("override " + key + " names no page file");
    sources[key] = file;
  }
  for (const auto& [key, file] : sources) {
    auto content = TRY(read_file(file));
    auto body = brotli_compress(content);
    if (!body) return std::unexpected(body.error() + " for " + file.string());
    compressed[key] = std::move(*body);
    if (key.ends_with(".html")) {
      auto& list = hashes[key];
      for (const auto& element : quillet::assets::inline_elements(content)) {
        list.push_back(hash_entry(element.target, quillet::assets::hash_source(element.content)));
      }
    }
  }
  for (const auto& [alias, existing] : options.aliases) {
    const auto it = compressed.find(existing);
    if (it == compressed.end()) return std::unexpected("alias " + alias + " names a missing file " + existing);
    compressed[alias] = it->second;
    if (auto page = hashes.find(existing); page != hashes.end()) hashes[alias] = page->second;
  }
  std::vector<std::string> global_hashes;
  if (options.global_script) {
    auto script = TRY(read_file(*options.global_script));
    global_hashes.push_back(hash_entry(quillet::assets::HashTarget::Script, quillet::assets::hash_source(script)));
  }

  std::ostringstream out;
  out << "// Generated by quillet_embed_assets from the page's files; do not edit.\n"
         "#include \"assets/asset_table.h\"\n\n"
         "namespace quillet::assets {\nnamespace {\n\n";
  std::vector<std::string> asset_entries;
  for (const auto& [key, body] : compressed) {
    const std::string name = "asset_" + std::to_string(asset_entries.size());
    out << "// " << string_literal(key) << "\nconstexpr unsigned char " << name << "[] = {" << byte_array(body) << "\n};\n";
    asset_entries.push_back("{" + string_literal(key) + ", " + name + "}");
  }
  std::vector<std::string> page_entries;
  for (const auto& [key, list] : hashes) {
    const std::string name = "page_hashes_" + std::to_string(page_entries.size());
    out << array_definition("HashSource", name, list);
    page_entries.push_back("{" + string_literal(key) + ", " + span_of(name, list) + "}");
  }
  out << array_definition("EmbeddedAsset", "assets", asset_entries)
      << array_definition("PageHashes", "page_hashes", page_entries)
      << array_definition("HashSource", "global_hashes", global_hashes)
      << "\nconstexpr AssetTable table{" << span_of("assets", asset_entries) << ", "
      << span_of("page_hashes", page_entries) << ", " << span_of("global_hashes", global_hashes) << "};\n\n"
      << "}  // namespace\n\n"
         "const AssetTable& embedded_asset_table() { return table; }\n\n"
         "}  // namespace quillet::assets\n";
  return out.str();
}

void write_file(const fs::path& path, const std::string& text, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) error = "cannot write " + path.string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parse_options(argc, argv);
  if (!options) {
    error = options.error();
  } else {
    auto source = generate(*options);
    if (source) {
      write_file(options->output, *source, error);
    } else {
      error = source.error();
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "quillet_embed_assets: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
