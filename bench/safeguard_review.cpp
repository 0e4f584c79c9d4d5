// Safe Guard review throughput (review_text, as the terminal tool calls it)
// on three texts, and the secretlint command line on the same texts:
//   (a) 8 MB of ordinary terminal output with a few secrets in it;
//   (b) 8 MB of secret-dense configuration text, reviewed in blocks of 256
//       lines, plus one review of the whole text (which lists 128 findings
//       but reads every line) for comparison;
//   (c) hostile lines of 1 MiB and 16 MiB (letters, "a=" pairs, commas,
//       quotes, the shapes that make backtracking expressions slow, and
//       many candidate assignments or members with a late carriage return),
//       each against a plain line of the same size; then lines of one
//       credential family's keyword repeated, reported on a row of their
//       own.
// The reference runs when TARVIK_SECRETLINT_DIR names a folder holding
// node_modules/.bin/secretlint and .secretlintrc.json (scripts/bench
// installs it); its figures are whole-process (Node start included), and
// also with the start-up of a run on a one-line file taken off. Except for
// the terminal output, which it reads whole, it reads at most
// TARVIK_BENCH_REFERENCE_MB of each text (scripts/bench: 1 MB), and its
// times are scaled to the whole text.
// All texts come from a fixed-seed generator: the same bytes every run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_report.h"
#include "broker/policy/safeguard_review.h"
#include "tarvik/platform/host.h"

using namespace tarvikapp;

namespace {

constexpr int kRuns = 5;
constexpr std::size_t kTarget = 8u << 20;

struct Timing {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of this process's processor time
};

// Median wall and processor time over `runs` runs after one warm-up. The
// processor time does not grow when other programs load the machine, so
// it is the figure to compare on a busy machine.
Timing measure(const std::function<void()>& run, int runs = kRuns) {
    std::vector<double> walls, cpus;
    run();
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        run();
        cpus.push_back(static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

class Gen {
public:
    explicit Gen(std::uint32_t seed) : rng_(seed) {}
    std::size_t below(std::size_t n) { return rng_() % n; }
    std::string chars(std::size_t n, std::string_view alphabet) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            s += alphabet[below(alphabet.size())];
        return s;
    }
    std::string word() {
        static const char* const words[] = {"src",     "app",    "core", "util",  "index", "main",  "server", "client",
                                            "handler", "config", "test", "build", "api",   "model", "view"};
        return words[below(15)];
    }

private:
    std::mt19937 rng_;
};

const std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string_view kHex = "0123456789abcdef";

std::string terminal_output() {
    Gen g(1);
    std::string t;
    std::size_t line = 0;
    while (t.size() < kTarget) {
        ++line;
        switch (g.below(12)) {
            case 0:
                t += "[ " + std::to_string(g.below(100)) + "%] Building CXX object " + g.word() + "/CMakeFiles/" +
                     g.word() + ".dir/" + g.word() + "_" + std::to_string(g.below(999)) + ".cpp.o\n";
                break;
            case 1:
                t += "npm WARN deprecated " + g.word() + "-" + g.word() + "@" + std::to_string(g.below(9)) + "." +
                     std::to_string(g.below(20)) + ".0: this version is no longer supported\n";
                break;
            case 2:
                t += "drwxr-xr-x  " + std::to_string(g.below(9)) + " user staff  " + std::to_string(g.below(4096)) +
                     " Dec 15 10:" + std::to_string(10 + g.below(50)) + " " + g.word() + "\n";
                break;
            case 3:
                t += "    at Object.<anonymous> (/home/user/project/" + g.word() + "/" + g.word() +
                     ".js:" + std::to_string(g.below(300)) + ":" + std::to_string(g.below(80)) + ")\n";
                break;
            case 4:
                t += "error[E0425]: cannot find value `" + g.word() + "_" + g.word() + "` in this scope\n";
                break;
            case 5:
                t += "commit " + g.chars(40, kHex) + "\nAuthor: Dev Person <dev@example.org>\n";
                break;
            case 6:
                t += "{\"level\":\"info\",\"ts\":1702634400." + std::to_string(g.below(999)) +
                     ",\"msg\":\"request handled\",\"path\":\"/api/v1/" + g.word() +
                     "\",\"status\":200,\"duration_ms\":" + std::to_string(g.below(500)) + "}\n";
                break;
            case 7:
                t += "test result: ok. " + std::to_string(g.below(300)) + " passed; 0 failed; 0 ignored\n";
                break;
            case 8:
                t += "GET https://registry.npmjs.org/" + g.word() + " 200 OK " + std::to_string(g.below(90)) + "ms\n";
                break;
            case 9:
                t += "\tmodified:   " + g.word() + "/" + g.word() + "/" + g.word() + ".cpp\n";
                break;
            case 10:
                t += "$ export PATH=/usr/local/" + g.word() + "/bin:$PATH && make -j4 " + g.word() + "\n";
                break;
            default:
                t += "  Compiling " + g.word() + "-" + g.word() + " v1." + std::to_string(g.below(40)) + "." +
                     std::to_string(g.below(9)) + "\n";
                break;
        }
        // Sparse secrets: a token, a connection string.
        if (line % 20000 == 0) t += "GITHUB_TOKEN=" + std::string("gh") + "p_" + g.chars(36, kAlnum) + "\n";
        if (line % 30011 == 0) t += "connecting to postgres://app:" + g.chars(16, kAlnum) + "@db.internal:5432/main\n";
        // And some of the families beyond the design's ten detectors.
        if (line % 25013 == 0) t += "CI_JOB_TOKEN: glp" + std::string("at-") + g.chars(20, kAlnum) + "\n";
        if (line % 35023 == 0)
            t += "curl -H 'Authorization: Bearer " + g.chars(40, kAlnum) + "' https://api.internal/v1\n";
    }
    return t;
}

std::string configuration_text() {
    Gen g(2);
    std::string t;
    while (t.size() < kTarget) {
        switch (g.below(10)) {
            case 0:
                t += "DB_PASSWORD=\"" + g.chars(12 + g.below(12), kAlnum) + "\"\n";
                break;
            case 1:
                t += "  api_key: '" + g.chars(32, kAlnum) + "'\n";
                break;
            case 2:
                t += "export AWS_SECRET_ACCESS_KEY=" + g.chars(40, kAlnum) + "\n";
                break;
            case 3:
                t += "DATABASE_URL=postgres://svc:" + g.chars(14, kAlnum) + "@db-" + std::to_string(g.below(9)) +
                     ".internal:5432/app\n";
                break;
            case 4:
                t += "SESSION_JWT=ey" + g.chars(20, kAlnum) + "." + g.chars(40, kAlnum) + "." + g.chars(43, kAlnum) +
                     "\n";
                break;
            case 5:
                t += "API_TOKEN=\"<your token>\"\nSECRET_KEY=\"changeme\"\n";
                break;
            case 6:
                t += "SLACK_BOT_TOKEN=xox" + std::string("b-") + g.chars(28, kAlnum) + "\n";
                break;
            case 7:
                t += "PORT=" + std::to_string(1000 + g.below(9000)) + "\nLOG_LEVEL=debug\n";
                break;
            case 8:
                t += "# " + g.word() + " settings for the " + g.word() + " service\n";
                break;
            default:
                t += "feature." + g.word() + ".enabled = true\ntimeout: " + std::to_string(g.below(60)) + "s\n";
                break;
        }
    }
    return t;
}

// Hostile line shapes: each is a unit repeated to the line's size, then a
// tail. Some make backtracking expressions slow, some give a detector a
// candidate at every few bytes that only the end of the line rules out.
struct Shape {
    const char* name;
    std::string unit;
    std::string tail;
    bool family_keyword = false;  // a credential family's keyword repeated
};

const std::vector<Shape>& hostile_shapes() {
    static const std::vector<Shape> shapes = {
        {"letters", "a", ""},
        {"commas", ",", ""},
        {"double quotes", "\"", ""},
        {"apostrophes", "'", ""},
        {"a= pairs", "a=", ""},
        {"a,a,...,x:y", "a,", "x:y"},
        {"redis://a: repeated", "redis://a:", " @"},
        {"letters..letters", "a", ".." + std::string(64, 'b')},
        {"{'a' repeated then :\\r", "{'a' ", ":\r"},
        {"\"a\":1, repeated then \\r", "\"a\":1,", "\rx"},
        {"' a=' repeated then \\r", " a=", "\rx"},
        {"\"token\":1, repeated then \\r", "\"token\":1,", "\rx"},
        {"' token= ' repeated then \\r", " token= ", "\rx"},
        // Keywords of the credential families, repeated: every few bytes a
        // keyword to compare and its family's scanner to run.
        {"glpat- repeated", "glpat-", "", true},
        {"' a_key=' repeated", " a_key=", "", true},
        {"-----BEGIN repeated", "-----BEGIN ", "", true},
        {"Authorization: Bearer repeated", "Authorization: Bearer ", "", true},
        {"-u a: repeated", " -u a:", "", true},
    };
    return shapes;
}

// A line of `size` bytes: a quote (so that the literal scan runs too), the
// unit repeated, the tail.
std::string build_line(std::string_view unit, std::string_view tail, std::size_t size) {
    std::string line = "'";
    while (line.size() + unit.size() + tail.size() <= size)
        line += unit;
    line += tail;
    return line;
}

std::vector<std::string> blocks_of_lines(const std::string& text, std::size_t lines_per_block) {
    std::vector<std::string> blocks;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = begin;
        for (std::size_t i = 0; i < lines_per_block && end < text.size(); ++i) {
            const auto nl = text.find('\n', end);
            end = nl == std::string::npos ? text.size() : nl + 1;
        }
        blocks.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return blocks;
}

struct Reference {
    std::filesystem::path dir;
    std::filesystem::path work;
    Timing startup;

    bool available() const { return !dir.empty(); }
    // One run (a Node process over 8 MB takes long enough that repeats add
    // only minutes); the shell's time keyword reports the processor time
    // of the process and its threads.
    Timing run(const std::filesystem::path& file) const {
        const auto cpu_file = work / "secretlint_cpu.txt";
        const std::string cmd = "cd '" + dir.string() + "' && bash -c 'TIMEFORMAT=\"%3U %3S\"; { time " +
                                "node_modules/.bin/secretlint --secretlintrc .secretlintrc.json --format json \"" +
                                file.string() + "\" >/dev/null 2>&1; } 2>\"" + cpu_file.string() + "\"'";
        const auto start = std::chrono::steady_clock::now();
        (void)std::system(cmd.c_str());
        Timing t;
        t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double user = 0, sys = 0;
        std::ifstream(cpu_file) >> user >> sys;
        t.cpu = user + sys;
        return t;
    }
};

void line(const char* what, double mb, const Timing& t, const Timing* ours = nullptr) {
    std::printf("  %-34s wall %8.1f ms %7.1f MB/s   cpu %8.1f ms %7.1f MB/s", what, t.wall * 1e3, mb / t.wall,
                t.cpu * 1e3, mb / t.cpu);
    if (ours) std::printf("   ours/this wall %5.2f cpu %5.2f", ours->wall / t.wall, ours->cpu / t.cpu);
    std::printf("\n");
}

// The reference reads at most this much of a text (TARVIK_BENCH_REFERENCE_MB,
// whole lines; unset or 0: all of it) where its cost per byte is what is
// compared: secretlint takes minutes on the whole configuration text. The
// terminal output, judged against its whole process, it reads whole.
std::size_t reference_bytes() {
    const char* mb = std::getenv("TARVIK_BENCH_REFERENCE_MB");
    const double value = mb ? std::atof(mb) : 0;
    return value > 0 ? static_cast<std::size_t>(value * 1e6) : SIZE_MAX;
}

// Our time and the reference's, each per MB of the text it read. Goal: our
// review costs no more per MB than secretlint's scan alone.
void report(const char* what, const std::string& text, const Timing& ours, const Reference& ref,
            const std::filesystem::path& file, double whole_process_goal = 0) {
    const double mb = static_cast<double>(text.size()) / 1e6;
    line(what, mb, ours);
    if (!ref.available()) {
        bench::report_goal(std::string("Safe Guard ") + what + ", cpu per MB", ours.cpu * 1e3 / mb, 0,
                           bench::at_most(1), "ms/MB");
        return;
    }
    // A whole-process figure is of the whole text: its start-up cannot be
    // scaled with the text.
    std::size_t size = text.size();
    if (whole_process_goal == 0 && size > reference_bytes()) {
        size = text.rfind('\n', reference_bytes());
        size = size == std::string::npos ? reference_bytes() : size + 1;
    }
    const auto sample = file.parent_path() / ("sample-" + file.filename().string());
    std::ofstream(sample, std::ios::binary) << std::string_view(text).substr(0, size);
    const double ref_mb = static_cast<double>(size) / 1e6;
    if (size < text.size()) std::printf("  (secretlint reads the first %.1f MB; figures per MB)\n", ref_mb);
    const Timing read = ref.run(sample);
    // Scaled to the whole text, so that the ratios below compare like with like.
    const double scale = mb / ref_mb;
    const Timing theirs{read.wall * scale, read.cpu * scale};
    line("secretlint, whole process", mb, theirs, &ours);
    if (whole_process_goal > 0)
        bench::report_goal(std::string("Safe Guard ") + what + ", cpu vs secretlint whole process", ours.cpu * 1e3,
                           theirs.cpu * 1e3, bench::at_most(whole_process_goal), "ms");
    const Timing net{std::max(read.wall - ref.startup.wall, 1e-9) * scale,
                     std::max(read.cpu - ref.startup.cpu, 1e-9) * scale};
    line("secretlint less its start-up", mb, net, &ours);
    bench::report_goal(std::string("Safe Guard ") + what + ", cpu per MB vs secretlint less start-up",
                       ours.cpu * 1e3 / mb, net.cpu * 1e3 / mb, bench::at_most(1), "ms/MB");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Which of the parts to run: "abc" (all) unless named, e.g. "c".
    const std::string parts = argc > 1 ? argv[1] : "abc";
    auto wanted = [&](char part) { return parts.find(part) != std::string::npos; };
    const auto work = std::filesystem::temp_directory_path() / "tarvik_bench_safeguard";
    std::filesystem::create_directories(work);
    // The review reads its settings from the data folder: a private one,
    // on the disk, read afresh by every review as in the terminal tool.
    const AppDataPaths data = app_data_paths((work / "appdata").u16string(), u"");
    const platform::FileSystem& files = platform::system_host();
    auto review = [&](std::string_view text, JsonValue& found) { return review_text(data, files, text, found); };

    Reference ref;
    if (const char* dir = std::getenv("TARVIK_SECRETLINT_DIR");
        (wanted('a') || wanted('b')) && dir && *dir &&
        std::filesystem::exists(std::filesystem::path(dir) / "node_modules/.bin/secretlint")) {
        ref.dir = dir;
        ref.work = work;
        std::ofstream(work / "tiny.txt") << "hello\n";
        ref.startup = ref.run(work / "tiny.txt");
        std::printf("secretlint on a one-line file (its start-up): wall %.1f ms, cpu %.1f ms\n", ref.startup.wall * 1e3,
                    ref.startup.cpu * 1e3);
    } else {
        std::printf("secretlint not available (set TARVIK_SECRETLINT_DIR); our figures only\n");
    }

    JsonValue out;
    if (wanted('a')) {
        const std::string a = terminal_output();
        std::ofstream(work / "terminal.txt", std::ios::binary) << a;
        std::size_t flagged = 0;
        const Timing ta = measure([&] { flagged = review(a, out) ? out.size() : 0; });
        std::printf("\n(a) terminal output, %.1f MB, %zu blocking findings\n", a.size() / 1e6, flagged);
        report("review_text, whole text", a, ta, ref, work / "terminal.txt", 0.05);
    }

    if (wanted('b')) {
        const std::string b = configuration_text();
        std::ofstream(work / "config.txt", std::ios::binary) << b;
        const auto blocks = blocks_of_lines(b, 256);
        std::size_t total = 0;
        const Timing tb = measure([&] {
            total = 0;
            for (const std::string& block : blocks) {
                JsonValue o;
                if (review(block, o)) total += o.size();
            }
        });
        std::printf("\n(b) configuration text, %.1f MB, %zu blocks of 256 lines, %zu blocking findings\n",
                    b.size() / 1e6, blocks.size(), total);
        report("review_text, block by block", b, tb, ref, work / "config.txt");
        const Timing tb_whole = measure([&] { (void)review(b, out); });
        line("review_text, whole text at once", b.size() / 1e6, tb_whole);
        std::printf("  (one review of the whole text lists 128 findings and reads every line)\n");
    }

    // (c) Each hostile shape against a plain line of ordinary words of the
    // same size (also starting with a quote): the review must stay linear,
    // so the ratio must not grow with the size.
    for (const std::size_t size : {std::size_t{1} << 20, std::size_t{16} << 20}) {
        if (!wanted('c')) break;
        const int runs = size > (1u << 20) ? 3 : 5;
        std::printf("\n(c) hostile lines of %zu MiB against a plain line of the same size\n", size >> 20);
        const std::string plain = build_line("the build step finished without errors ", "", size);
        const Timing tp = measure([&] { (void)review(plain, out); }, runs);
        line("plain line", plain.size() / 1e6, tp);
        // The worst hostile line, and apart from it the worst of the
        // family keyword lines.
        struct Worst {
            double ratio = 0;
            Timing t, ref;
        } worst, worst_family;
        for (const Shape& shape : hostile_shapes()) {
            const std::string text = build_line(shape.unit, shape.tail, size);
            bool blocked = false;
            const Timing t = measure([&] { blocked = review(text, out); }, runs);
            // The plain line again right beside it: on a shared machine the
            // speed drifts between the start of the run and its end.
            const Timing beside = measure([&] { (void)review(plain, out); }, runs);
            const Timing ref{std::min(tp.wall, beside.wall), std::min(tp.cpu, beside.cpu)};
            line(shape.name, text.size() / 1e6, t);
            std::printf("    ratio to the plain line: wall %.2f cpu %.2f%s\n", t.wall / ref.wall, t.cpu / ref.cpu,
                        blocked ? "   (blocked)" : "");
            Worst& w = shape.family_keyword ? worst_family : worst;
            if (t.cpu / ref.cpu > w.ratio) w = {t.cpu / ref.cpu, t, ref};
        }
        const std::string mib = std::to_string(size >> 20) + " MiB";
        std::printf("  worst cpu ratio at %s: %.2f (goal: at most 2); of the family keyword lines: %.2f\n", mib.c_str(),
                    worst.ratio, worst_family.ratio);
        bench::report_goal("Safe Guard worst hostile line of " + mib + " vs a plain line, cpu", worst.t.cpu * 1e3,
                           worst.ref.cpu * 1e3, bench::at_most(2), "ms");
        bench::report_goal("Safe Guard worst family keyword line of " + mib + " vs a plain line, cpu",
                           worst_family.t.cpu * 1e3, worst_family.ref.cpu * 1e3, bench::no_goal(), "ms");
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
