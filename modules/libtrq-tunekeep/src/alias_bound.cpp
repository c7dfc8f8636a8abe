/*
 * Parses the first YAML document of a text with yaml-cpp's event parser, without building a node
 * tree, and refuses the text once its aliases expand to more than kMaxAliasedNodes nodes.
 * AliasCounter keeps a stack of the open sequences and mappings, each growing as its children
 * finish. A closing collection adds its total to its parent and, if anchored, records that total
 * under its anchor. Each alias adds its anchor's recorded size to a running total and counts as a
 * node of that size in its parent. Parse errors reach the caller as the parser throws them.
 */
#include "alias_bound.hpp"

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

namespace libtrq::tunekeep {
namespace {

// Counts, from the parser's events, the nodes every anchored node holds with its aliases
// expanded, and the nodes all aliases stand for. Counts stop growing just past the bound, so
// they cannot overflow however deep the nesting.
class AliasCounter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { finishNode(anchor, 1); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string&) override {
    finishNode(anchor, 1);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = sizes_.find(anchor);
    // An anchor with no recorded size counts as a single node.
    const std::uint64_t size = found == sizes_.end() ? 1 : found->second;
    // Capping keeps the sum finite, and the check still fires at the alias that crosses the bound.
    // For example, 10001 aliases of a scalar reach 10001 > 10000 at the last one.
    aliased_ = capped(aliased_ + size);
    if (aliased_ > kMaxAliasedNodes) {
      throw YAML::RepresentationException(
          mark, "aliases stand for more than " + std::to_string(kMaxAliasedNodes) +
                    " nodes; such a file takes too long to read and is refused (left unchanged)");
    }
    // The alias enters its parent at its full expanded size, which is how nesting multiplies. Take
    // an anchored sequence of nine scalars, counted as 10 nodes: a sequence of nine aliases of it
    // counts 1 + 9 × 10 = 91.
    finishNode(YAML::NullAnchor, size);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    // The starting size of 1 counts the collection node itself.
    open_.push_back({anchor, 1});
  }
  void OnSequenceEnd() override { closeCollection(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    open_.push_back({anchor, 1});
  }
  void OnMapEnd() override { closeCollection(); }

 private:
  struct Collection {
    YAML::anchor_t anchor;
    std::uint64_t size;  // itself and everything in it so far
  };

  // Both operands of every sum are at most kMaxAliasedNodes + 1, so no sum can overflow.
  static std::uint64_t capped(std::uint64_t count) { return std::min(count, kMaxAliasedNodes + 1); }

  void finishNode(YAML::anchor_t anchor, std::uint64_t size) {
    if (anchor != YAML::NullAnchor) {
      sizes_[anchor] = size;
    }
    if (!open_.empty()) {
      open_.back().size = capped(open_.back().size + size);
    }
  }

  void closeCollection() {
    // The parser pairs each end event with a start event, so open_ holds the collection being
    // closed.
    const Collection closed = open_.back();
    open_.pop_back();
    finishNode(closed.anchor, closed.size);
  }

  std::vector<Collection> open_;
  std::unordered_map<YAML::anchor_t, std::uint64_t> sizes_;
  std::uint64_t aliased_ = 0;
};

}  // namespace

void requireBoundedAliases(const std::string& text) {
  std::istringstream stream(text);
  YAML::Parser parser(stream);
  AliasCounter counter;
  // Only the first document is handled; later documents in the text are not read.
  parser.HandleNextDocument(counter);
}

}  // namespace libtrq::tunekeep
