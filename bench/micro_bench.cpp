// Micro benchmarks of the dictionary coding, the reader and the writer.
//
// The words are a sorted list read from KV_BENCH_WORDS (one word per line, for example
// bench/corpus/small/full.txt), or, without it, a fixed pseudo-random list. Every benchmark
// processes the whole list per iteration and reports words per second; the Reference_*
// benchmarks move the same bytes with memcpy or plain file transfers, so that run_micro.sh can
// report each result as a ratio to a reference measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dictfile/format.h"
#include "dictfile/merge.h"
#include "dictfile/record_cursor.h"
#include "dictfile/record_sink.h"
#include "files/file.h"
#include "strutil/short_string.h"

namespace {

namespace df = kv::dictfile;
namespace fs = std::filesystem;

std::vector<std::string> LoadWords() {
  std::vector<std::string> words;
  if (const char* path = std::getenv("KV_BENCH_WORDS")) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      if (df::StorableWord(line)) words.push_back(line);
    }
  }
  if (words.empty()) {
    // Letters drawn with English-like skew so that shared prefixes and pairs occur.
    std::mt19937 rng(20240607);
    const std::string_view letters = "eeeeaaaiiioootttnnsssrrllccddmmpphhgbbffyywkvxzjq";
    std::uniform_int_distribution<int> length(2, 14);
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (int i = 0; i < 300000; ++i) {
      std::string w(static_cast<std::size_t>(length(rng)), ' ');
      for (char& c : w) c = letters[pick(rng)];
      words.push_back(w);
    }
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// The words, and for each the word it is coded against (empty at the start of a block).
struct Corpus {
  std::vector<std::string> words;
  std::vector<std::string_view> previous;
  std::vector<df::WordRecord> records;
  std::vector<std::uint8_t> record_bytes;  // all records back to back
  std::size_t text_bytes = 0;              // the words as text, one line each
};

const Corpus& TheCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    c.words = LoadWords();
    int block = -1;
    std::string_view last;
    for (const std::string& w : c.words) {
      const int b = df::BlockFor(w);
      c.previous.push_back(b == block ? last : std::string_view());
      c.records.push_back(df::EncodeRecord(w, c.previous.back()));
      const auto bytes = c.records.back().view();
      c.record_bytes.insert(c.record_bytes.end(), bytes.begin(), bytes.end());
      c.text_bytes += w.size() + 1;
      block = b;
      last = w;
    }
    return c;
  }();
  return corpus;
}

// A scratch folder for the benchmark files, removed at exit.
const fs::path& ScratchDir() {
  static const struct Dir {
    fs::path path;
    Dir() {
      std::string pattern = (fs::temp_directory_path() / "kv_micro_XXXXXX").string();
      path = mkdtemp(pattern.data());
    }
    ~Dir() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } dir;
  return dir.path;
}

void Finish(benchmark::State& state, std::size_t bytes) {
  const auto& c = TheCorpus();
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.words.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["words"] = static_cast<double>(c.words.size());
}

void BM_EncodeRecord(benchmark::State& state) {
  const auto& c = TheCorpus();
  for (auto _ : state) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      const df::WordRecord r = df::EncodeRecord(c.words[i], c.previous[i]);
      benchmark::DoNotOptimize(r);
      total += r.size;
    }
    benchmark::DoNotOptimize(total);
  }
  Finish(state, c.record_bytes.size());
}
BENCHMARK(BM_EncodeRecord)->Unit(benchmark::kMillisecond);

void BM_DecodeRecord(benchmark::State& state) {
  const auto& c = TheCorpus();
  kv::strutil::ShortString word(df::kMaxWordLength);
  for (auto _ : state) {
    for (const df::WordRecord& r : c.records) {
      if (df::DecodeRecord(r.view(), word) != df::DecodeStatus::Ok) {
        state.SkipWithError("a record did not decode");
        return;
      }
      benchmark::DoNotOptimize(word);
    }
  }
  if (word.view() != c.words.back()) state.SkipWithError("the last word decoded wrong");
  Finish(state, c.record_bytes.size());
}
BENCHMARK(BM_DecodeRecord)->Unit(benchmark::kMillisecond);

// Writes every word of the list into a new dictionary at `out`; false when one is refused.
bool WriteAll(const std::string& out) {
  kv::files::File file;
  if (file.Create(out) != 0) return false;
  df::RecordSink sink;
  if (!sink.Start(file, out).ok()) return false;
  for (const std::string& w : TheCorpus().words) {
    if (sink.PutWord(w) != df::PutResult::Written) return false;
  }
  return sink.Finish().ok() && file.Close() == 0;
}

// The dictionary of the whole list, written once by the sink.
const std::string& DictionaryPath() {
  static const std::string path = [] {
    const std::string out = (ScratchDir() / "words.dic").string();
    if (!WriteAll(out)) std::abort();
    return out;
  }();
  return path;
}

std::size_t DictionarySize() { return fs::file_size(DictionaryPath()); }

void BM_PutWord(benchmark::State& state) {
  const std::string out = (ScratchDir() / "emit.dic").string();
  DictionaryPath();
  for (auto _ : state) {
    if (!WriteAll(out)) {
      state.SkipWithError("not every word was written");
      return;
    }
  }
  Finish(state, DictionarySize());
}
BENCHMARK(BM_PutWord)->Unit(benchmark::kMillisecond);

void BM_CursorNext(benchmark::State& state) {
  const auto& c = TheCorpus();
  const std::string& path = DictionaryPath();
  for (auto _ : state) {
    kv::files::File file;
    df::RecordCursor cursor;
    if (file.OpenRead(path) != 0 || !cursor.Open(file, path).ok()) {
      state.SkipWithError("cannot open the dictionary");
      return;
    }
    std::size_t n = 0;
    while (cursor.Next()) ++n;
    if (n != c.words.size() || cursor.Failed()) {
      state.SkipWithError("the cursor did not deliver every word");
      return;
    }
  }
  Finish(state, DictionarySize());
}
BENCHMARK(BM_CursorNext)->Unit(benchmark::kMillisecond);

// Change words from a list.
class ListSource final : public df::ChangeSource {
 public:
  explicit ListSource(const std::vector<std::string>& words) : words_(words) {}
  bool Next(df::ChangeItem& item) override {
    if (next_ == words_.size()) return false;
    item.word = words_[next_++];
    return true;
  }

 private:
  const std::vector<std::string>& words_;
  std::size_t next_ = 0;
};

// The merge of the whole dictionary with every `n`-th word of it in mode A (0: no change words,
// every block moved as it lies): every old record copied through to a new dictionary.
void BM_MergeWords(benchmark::State& state) {
  const auto& c = TheCorpus();
  const std::string& path = DictionaryPath();
  const std::string out = (ScratchDir() / "merged.dic").string();
  std::vector<std::string> change;
  const auto every = static_cast<std::size_t>(state.range(0));
  for (std::size_t i = 0; every != 0 && i < c.words.size(); i += every) change.push_back(c.words[i]);
  for (auto _ : state) {
    kv::files::File old_file;
    kv::files::File new_file;
    df::RecordCursor cursor;
    df::RecordSink sink;
    if (old_file.OpenRead(path) != 0 || new_file.Create(out) != 0 ||
        !cursor.Open(old_file, path).ok() || !sink.Start(new_file, out).ok()) {
      state.SkipWithError("cannot open the files");
      return;
    }
    ListSource source(change);
    const df::MergeResult result = df::MergeWords(cursor, source, sink, {});
    if (!result.error.ok() || !sink.Finish().ok() ||
        result.counts.written != static_cast<std::int64_t>(c.words.size())) {
      state.SkipWithError("not every word was written");
      return;
    }
  }
  Finish(state, DictionarySize());
}
BENCHMARK(BM_MergeWords)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

// ---- References: the same bytes moved without coding ------------------------------------------

void BM_Reference_MemcpyRecords(benchmark::State& state) {
  const auto& c = TheCorpus();
  std::vector<std::uint8_t> to(c.record_bytes.size());
  for (auto _ : state) {
    std::memcpy(to.data(), c.record_bytes.data(), to.size());
    benchmark::ClobberMemory();
  }
  Finish(state, c.record_bytes.size());
}
BENCHMARK(BM_Reference_MemcpyRecords)->Unit(benchmark::kMillisecond);

// Reads the dictionary through the file layer in pieces of `state.range(0)` bytes.
void BM_Reference_ReadFile(benchmark::State& state) {
  const std::string& path = DictionaryPath();
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    kv::files::File f;
    if (f.OpenRead(path) != 0) {
      state.SkipWithError("cannot open the dictionary");
      return;
    }
    while (f.Read(piece).count > 0) benchmark::ClobberMemory();
  }
  Finish(state, DictionarySize());
}
BENCHMARK(BM_Reference_ReadFile)->Arg(512)->Arg(65536)->Unit(benchmark::kMillisecond);

// Writes as many bytes as the dictionary holds through the file layer in pieces of
// `state.range(0)` bytes.
void BM_Reference_WriteFile(benchmark::State& state) {
  const std::string out = (ScratchDir() / "write.bin").string();
  const std::size_t size = DictionarySize();
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(state.range(0)), 0x61);
  for (auto _ : state) {
    kv::files::File f;
    if (f.Create(out) != 0) {
      state.SkipWithError("cannot create the file");
      return;
    }
    for (std::size_t done = 0; done < size; done += piece.size()) {
      const std::size_t n = std::min(piece.size(), size - done);
      if (f.Write({piece.data(), n}).count != static_cast<std::int64_t>(n)) {
        state.SkipWithError("short write");
        return;
      }
    }
    f.Close();
  }
  Finish(state, size);
}
BENCHMARK(BM_Reference_WriteFile)->Arg(512)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
