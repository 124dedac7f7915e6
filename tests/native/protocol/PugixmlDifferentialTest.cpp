// Our reader against pugixml on the corpus: both accept or both reject, and for accepted documents they build
// the same element tree with the same texts.
//
// pugixml is lenient where XML 1.0 is not, and our reader is strict on purpose, because replies come from outside.
// The documents below are the deliberate differences: we reject them, pugixml accepts them.
// pugixml runs with its default options except line-end normalisation (our texts keep their bytes), on the bytes
// as UTF-8 (no re-encoding by declaration, as ours).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "ports/KeltoException.h"
#include "protocol/XmlDocument.h"
#include "support/TestFiles.h"

namespace kelto {
namespace {

using test::ReadFile;

namespace fs = std::filesystem;

const std::map<std::string, std::string> kDeliberateDifferences = {
    {"plain-text", "pugixml drops text outside elements and so sees an empty document; for us it is no XML reply"},
    {"text-after-root", "pugixml drops text outside the document element"},
    {"text-before-root", "pugixml drops text outside the document element"},
    {"two-roots", "pugixml takes several top-level elements"},
    {"doctype", "we refuse DTDs outright, so no entity declaration can ever be expanded"},
    {"entity-expansion", "we refuse DTDs outright; pugixml skips them and leaves &b; as text"},
    {"unknown-entity", "pugixml leaves an unknown reference as text"},
    {"bare-ampersand", "pugixml leaves a lone '&' as text"},
    {"entity-without-semicolon", "pugixml leaves an unterminated reference as text"},
    {"reference-to-nul", "pugixml writes any code point; XML allows only its characters"},
    {"reference-to-surrogate", "pugixml writes any code point; XML allows only its characters"},
    {"reference-beyond-unicode", "pugixml writes any code point; XML allows only its characters"},
    {"empty-reference", "pugixml leaves a malformed character reference as text"},
    {"duplicate-attribute", "pugixml does not check attribute names for uniqueness"},
    {"less-than-in-attribute", "pugixml takes '<' inside an attribute value"},
    {"cdata-end-in-text", "pugixml takes ']]>' in text"},
    {"double-dash-in-comment", "pugixml takes '--' inside a comment"},
    {"control-character", "pugixml takes C0 control characters, which are not XML characters"},
    {"declaration-not-at-start", "pugixml skips a misplaced XML declaration like any processing instruction"},
    {"version-2", "pugixml does not read the XML declaration"},
    {"deep-257", "our nesting limit; pugixml has none"},
};

// Element name, its text (character data and CDATA joined) in quotes when there is one, its children in braces.
std::string Dump(const XmlElement& element) {
  std::string out(element.Name());
  if (!element.Text().empty()) out.append("\"").append(element.Text()).append("\"");
  if (!element.Children().empty()) {
    out += "{";
    for (const auto& child : element.Children()) out += Dump(*child) + " ";
    out += "}";
  }
  return out;
}

std::string Dump(const pugi::xml_node& element) {
  std::string out = element.name(), text, children;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    if (child.type() == pugi::node_element) children += Dump(child) + " ";
  }
  if (!text.empty()) out += "\"" + text + "\"";
  if (!children.empty()) out += "{" + children + "}";
  return out;
}

struct Outcome {
  bool accepted;
  std::string tree;  // "(none)" for a document without an element
  std::string error;
};

Outcome ReadWithOurs(const std::string& bytes) {
  try {
    const XmlDocument document = XmlDocument::Load(bytes);
    return {true, document.DocumentElement() ? Dump(*document.DocumentElement()) : "(none)", ""};
  } catch (const EXmlError& e) {
    return {false, "", e.what()};
  }
}

Outcome ReadWithPugixml(const std::string& bytes) {
  pugi::xml_document document;
  const pugi::xml_parse_result result =
      document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default & ~pugi::parse_eol, pugi::encoding_utf8);
  // pugixml calls a document without an element an error; for us it is a valid, empty reply.
  if (result.status == pugi::status_no_document_element) return {true, "(none)", ""};
  if (!result) return {false, "", result.description()};
  return {true, Dump(document.document_element()), ""};
}

std::vector<fs::path> CorpusFiles(const char* folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(KELTO_XML_CORPUS) / folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(PugixmlDifferential, ValidDocumentsGiveTheSameTree) {
  const auto files = CorpusFiles("valid");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    const std::string bytes = ReadFile(file);
    const Outcome ours = ReadWithOurs(bytes);
    const Outcome oracle = ReadWithPugixml(bytes);
    EXPECT_TRUE(ours.accepted) << file.filename() << ": " << ours.error;
    EXPECT_TRUE(oracle.accepted) << file.filename() << ": " << oracle.error;
    EXPECT_EQ(ours.tree, oracle.tree) << file.filename();
  }
}

TEST(PugixmlDifferential, BrokenDocumentsAreRejectedByBothOrAreAKnownDifference) {
  const auto files = CorpusFiles("broken");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    const std::string bytes = ReadFile(file);
    const std::string name = file.stem().string();
    EXPECT_FALSE(ReadWithOurs(bytes).accepted) << name;
    const bool difference = kDeliberateDifferences.contains(name);
    EXPECT_EQ(ReadWithPugixml(bytes).accepted, difference)
        << name << (difference ? ": listed as a difference, but pugixml rejects it too" : ": pugixml accepts it");
  }
}

TEST(PugixmlDifferential, EveryListedDifferenceIsInTheCorpus) {
  for (const auto& [name, reason] : kDeliberateDifferences)
    EXPECT_TRUE(fs::exists(fs::path(KELTO_XML_CORPUS) / "broken" / (name + ".xml"))) << name;
}

}  // namespace
}  // namespace kelto
