/* Sectioned configuration files: the quoting and refusal rules line by line,
 * repeated sections and keys, long lines, the writer's exact text and the
 * load -> write -> load round trip, and a failed write leaving the old file. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "log_capture.h"
#include "temp_workdir.h"
#include "vaskoro/n_config_file.h"

namespace {

/* Every section (name and occurrence among its namesakes) with each entry
 * name's values in order, read through the public queries. */
std::string dump(CONFIG_FILE *cfg) {
    std::string out;
    std::map<std::string, size_t> seen;
    list_foreach(ln, cfg->sections) {
        CONFIG_FILE_SECTION *s = static_cast<CONFIG_FILE_SECTION *>(ln->ptr);
        size_t pos = seen[s->section_name]++;
        out += "[" + std::string(s->section_name) + "#" + std::to_string(pos) + "]\n";
        list_foreach(en, s->entry_names) {
            char *name = static_cast<CONFIG_FILE_ENTRY_NAME *>(en->ptr)->name;
            size_t n = get_nb_config_file_sections_entries(cfg, s->section_name, pos, name);
            for (size_t k = 0; k < n; k++) {
                char *v = get_config_section_value(cfg, s->section_name, pos, name, k);
                out += std::string(name) + "/" + std::to_string(k) + "=" + (v ? "<" + std::string(v) + ">" : "NULL") + "\n";
            }
        }
    }
    return out;
}

CONFIG_FILE *load_text(const std::string &text, int *errors) {
    TempWorkdir::write("in.cfg", text);
    return load_config_file(const_cast<char *>("in.cfg"), errors);
}

const char *const FIXTURE =
    "top = 1\n"
    "# a comment line\n"
    "; another\n"
    "[net]\n"
    "port=80\n"
    "port=81\n"
    "quoted = 'x # y' ; note\n"
    "bare = x ; note\n"
    "closing = abc'\n"
    "opening = 'abc\n"
    "empty =\n"
    "empty = ''\n"
    "eq=a=b\n"
    "both = 'say \"hi\" it's' # trailing\n"
    "lead = '  padded'\n"
    "[ ]\n"
    "[broken\n"
    "no separator here\n"
    " = nameless\n"
    "[ net ] anything after the bracket\n"
    "port=90\n"
    "[empty]\n"
    "[net]\n";

}  // namespace

TEST(ConfigFile, LoadingRulesLineByLine) {
    TempWorkdir wd;
    LogCapture cap;
    int errors = 0;
    CONFIG_FILE *cfg = load_text(FIXTURE, &errors);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(errors, 5) << cap.text();
    for (const char *line : {"Only one delimiter found at line 9 of in.cfg (string:closing = abc')",
                             "section without name at line 16",
                             "coulnd't find end of section at line 17 of in.cfg (string:[broken)",
                             "couldn't find entry separator '=' at line 18 of in.cfg (string:no separator here)",
                             "couldn't find entry name at line 19 of in.cfg (string:= nameless)"})
        EXPECT_TRUE(cap.has(line)) << line << "\n" << cap.text();

    EXPECT_EQ(get_nb_config_file_sections(cfg, NULL), 5u);
    EXPECT_STREQ(static_cast<CONFIG_FILE_SECTION *>(cfg->sections->start->ptr)->section_name, "__DEFAULT__");
    EXPECT_EQ(get_nb_config_file_sections(cfg, "net"), 3u);
    EXPECT_EQ(get_nb_config_file_sections(cfg, "nothing"), 0u);

    char net[] = "net", def[] = "__DEFAULT__";
    struct Row {
        const char *entry;
        size_t k;
        const char *want;
    } rows[] = {
        {"port", 0, "80"},  {"port", 1, "81"},      {"quoted", 0, "x # y"},
        {"bare", 0, "x"},   {"opening", 0, nullptr}, {"empty", 0, nullptr},
        {"empty", 1, nullptr}, {"eq", 0, "a=b"},    {"both", 0, "say \"hi\" it's"},
        {"lead", 0, "  padded"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.entry) + "/" + std::to_string(r.k));
        char *v = get_config_section_value(cfg, net, 0, const_cast<char *>(r.entry), r.k);
        if (r.want)
            EXPECT_STREQ(v, r.want);
        else
            EXPECT_EQ(v, nullptr);
    }
    EXPECT_EQ(get_nb_config_file_sections_entries(cfg, net, 0, const_cast<char *>("port")), 2u);
    EXPECT_EQ(get_nb_config_file_sections_entries(cfg, net, 0, const_cast<char *>("empty")), 2u);
    EXPECT_EQ(get_nb_config_file_sections_entries(cfg, net, 0, const_cast<char *>("opening")), 1u);
    EXPECT_EQ(get_nb_config_file_sections_entries(cfg, net, 0, const_cast<char *>("closing")), 0u);
    EXPECT_STREQ(get_config_section_value(cfg, net, 1, const_cast<char *>("port"), 0), "90");  // the second [net]
    EXPECT_EQ(get_nb_config_file_sections_entries(cfg, net, 2, const_cast<char *>("port")), 0u);
    EXPECT_EQ(get_nb_config_file_sections_entries(cfg, net, 3, const_cast<char *>("port")), 0u);
    EXPECT_STREQ(get_config_section_value(cfg, def, 0, const_cast<char *>("top"), 0), "1");

    cap.clear();
    EXPECT_EQ(get_config_section_value(cfg, net, 5, const_cast<char *>("port"), 0), nullptr);
    EXPECT_TRUE(cap.has("section_position (5) is higher than the number of item in list (5)"));
    char other[] = "other";
    EXPECT_EQ(get_config_section_value(cfg, other, 0, const_cast<char *>("port"), 0), nullptr);
    EXPECT_TRUE(cap.has("section other not found"));
    EXPECT_TRUE(destroy_config_file(&cfg));
    EXPECT_EQ(cfg, nullptr);
    EXPECT_FALSE(destroy_config_file(&cfg));
}

TEST(ConfigFile, EntriesOnlyAndLongLines) {
    TempWorkdir wd;
    int errors = 0;
    // 1,500 characters: the first 1,023 are one line, the rest the next.
    std::string first = "long=" + std::string(1018, 'v');
    std::string second = "tail=" + std::string(472, 'w');
    ASSERT_EQ(first.size() + second.size(), 1500u);
    CONFIG_FILE *cfg = load_text("a=1\na=2\n" + first + second + "\n", &errors);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(get_nb_config_file_sections(cfg, NULL), 1u);
    char def[] = "__DEFAULT__";
    EXPECT_EQ(get_nb_config_file_sections_entries(cfg, def, 0, const_cast<char *>("a")), 2u);
    EXPECT_STREQ(get_config_section_value(cfg, def, 0, const_cast<char *>("a"), 1), "2");
    EXPECT_EQ(std::string(get_config_section_value(cfg, def, 0, const_cast<char *>("long"), 0)),
              std::string(1018, 'v'));
    EXPECT_EQ(std::string(get_config_section_value(cfg, def, 0, const_cast<char *>("tail"), 0)),
              std::string(472, 'w'));
    destroy_config_file(&cfg);

    LogCapture cap;
    errors = 0;
    EXPECT_EQ(load_config_file(const_cast<char *>("missing.cfg"), &errors), nullptr);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(cap.has("Unable to open missing.cfg: No such file or directory"));
}

TEST(ConfigFile, WrittenTextAndRoundTrip) {
    TempWorkdir wd;
    LogCapture cap;
    int errors = 0;
    CONFIG_FILE *cfg = load_text(FIXTURE, &errors);
    ASSERT_NE(cfg, nullptr);
    ASSERT_TRUE(write_config_file(cfg, const_cast<char *>("out.cfg")));
    EXPECT_EQ(TempWorkdir::read("out.cfg"),
              "top=1\n"
              "[net]\n"
              "port=80\n"
              "port=81\n"
              "quoted=\"x # y\"\n"
              "bare=x\n"
              "opening=\n"
              "empty=\n"
              "empty=\n"
              "eq=a=b\n"
              "both=\"say \"hi\" it's\"\n"
              "lead=\"  padded\"\n"
              "[net]\n"
              "port=90\n"
              "[empty]\n"
              "[net]\n");
    struct stat st;
    ASSERT_EQ(stat("out.cfg", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    int again_errors = 0;
    CONFIG_FILE *again = load_config_file(const_cast<char *>("out.cfg"), &again_errors);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again_errors, 0);
    EXPECT_EQ(dump(again), dump(cfg));
    EXPECT_EQ(get_nb_config_file_sections(again, "__DEFAULT__"), 1u);

    // Written keys are bare names: a query by name still finds them.
    char net[] = "net";
    EXPECT_STREQ(get_config_section_value(again, net, 0, const_cast<char *>("port"), 1), "81");
    destroy_config_file(&again);
    destroy_config_file(&cfg);
}

TEST(ConfigFile, FailedWriteKeepsTheOldFile) {
    TempWorkdir wd;
    int errors = 0;
    CONFIG_FILE *cfg = load_text("[s]\nk=v\n", &errors);
    ASSERT_NE(cfg, nullptr);
    const std::string before = "old = contents\n";
    TempWorkdir::write("kept.cfg", before);
    ASSERT_EQ(mkdir("kept.cfg.tmp", 0700), 0);  // the temporary file cannot be made
    LogCapture cap;
    EXPECT_FALSE(write_config_file(cfg, const_cast<char *>("kept.cfg")));
    EXPECT_EQ(TempWorkdir::read("kept.cfg"), before);
    EXPECT_TRUE(cap.has("Unable to write 'kept.cfg'"));
    destroy_config_file(&cfg);
}

TEST(ConfigFile, CollidingKeysStillRoundTrip) {
    TempWorkdir wd;
    // "a1" takes the key a10 before "a" reaches its eleventh value, which
    // then goes to a11: the writer follows each name's own keys.
    std::string text = "a1=x\n";
    for (int i = 0; i < 11; i++) text += "a=" + std::to_string(i) + "\n";
    int errors = 0;
    CONFIG_FILE *cfg = load_text(text, &errors);
    ASSERT_NE(cfg, nullptr);
    N_STR *written = config_file_to_nstr(cfg);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(std::string(written->data, written->written), text);
    free_nstr(&written);
    destroy_config_file(&cfg);
}

TEST(ConfigFile, InterleavedCollidingKeysKeepTheirValuesThroughAWrite) {
    TempWorkdir wd;
    // "a1" read between the fifth and sixth "a" takes the key a10, so the
    // eleventh "a" goes to a11: written back grouped by name, the eleventh
    // "a" would take a10 on the next load and a query for "a1" answer "10".
    std::string text;
    for (int i = 0; i < 5; i++) text += "a=" + std::to_string(i) + "\n";
    text += "a1=x\n";
    for (int i = 5; i < 11; i++) text += "a=" + std::to_string(i) + "\n";
    int errors = 0;
    CONFIG_FILE *cfg = load_text(text, &errors);
    ASSERT_NE(cfg, nullptr);
    char section[] = CONFIG_FILE_DEFAULT_SECTION, a[] = "a", a1[] = "a1";
    EXPECT_STREQ(get_config_section_value(cfg, section, 0, a1, 0), "x");
    ASSERT_TRUE(write_config_file(cfg, const_cast<char *>("out.cfg")));
    EXPECT_EQ(TempWorkdir::read("out.cfg"), text);

    CONFIG_FILE *again = load_config_file(const_cast<char *>("out.cfg"), &errors);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(errors, 0);
    EXPECT_STREQ(get_config_section_value(again, section, 0, a1, 0), "x");
    EXPECT_STREQ(get_config_section_value(again, section, 0, a, 9), "9");
    EXPECT_STREQ(get_config_section_value(again, section, 0, a, 11), "10");
    EXPECT_EQ(dump(again), dump(cfg));
    destroy_config_file(&again);
    destroy_config_file(&cfg);
}
