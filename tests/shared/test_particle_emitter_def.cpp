/* Particle emitter definitions: load values, modes, the save format and its
 * round trip, a save cut short, and the directory scan's limit and ids. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "log_capture.h"
#include "particle_emitter_def.h"
#include "temp_workdir.h"
#include "vaskoro/n_log.h"

namespace {

class Emitters : public ::testing::Test {
  protected:
    TempWorkdir wd;
    void TearDown() override { particle_emitter_defs_clear(); }
    // The record is returned even when the load is expected to fail, so a test can check what a
    // failed load leaves in it.
    ParticleEmitterDef load(const std::string &json, int want = 0) {
        TempWorkdir::write("e.json", json);
        ParticleEmitterDef d;
        // The fill makes a field that the load forgets to set stand out; on zeroed memory a missed
        // a_end would still pass as 0.
        memset(&d, 0xAB, sizeof(d));
        EXPECT_EQ(particle_emitter_def_load(&d, "e.json"), want) << json;
        return d;
    }
};

TEST_F(Emitters, LoadValuesAndModes) {
    ParticleEmitterDef d = load(R"({"id": "smoke"})");
    EXPECT_STREQ(d.display_name, "smoke");
    EXPECT_EQ(d.emit_rate, 20.0);
    EXPECT_EQ(d.max_particles, 100);
    EXPECT_EQ(d.r_start + d.g_start + d.b_start + d.a_start, 4 * 255);
    // The default end colour is still white, and alpha alone drops from 255 to 0.
    EXPECT_EQ(d.r_end + d.g_end + d.b_end, 3 * 255);
    EXPECT_EQ(d.a_end, 0);
    EXPECT_EQ(d.lifetime_min, 500);
    EXPECT_EQ(d.lifetime_max, 1000);
    EXPECT_EQ(d.depth_sort, 1);
    EXPECT_EQ(d.light_radius, 0);
    EXPECT_EQ(d.particle_mode, 0);
    // The modes are raw JSON, quotes included, so that a bare number can be tried. Names match by
    // exact case, and the number 4 is not taken as mode 4.
    struct Case {
        const char *mode;
        int want;
    } modes[] = {{R"("fire")", 4}, {R"("FIRE_PART")", 4}, {"4", 0}, {R"("Fire")", 0}};
    for (const Case &c : modes)
        EXPECT_EQ(load(std::string(R"({"id": "m", "particle_mode": )") + c.mode + "}").particle_mode, c.want) << c.mode;
    // Without an id the load fails, but the record holds the defaults of a new emitter, with mode
    // 4. A file that has an id but no mode gets 0 instead, as "smoke" shows.
    d = load(R"({"name": "no id"})", -1);
    EXPECT_STREQ(d.id, "new-emitter");
    EXPECT_EQ(d.particle_mode, 4);
    EXPECT_EQ(particle_emitter_def_load(&d, "missing.json"), -1);
}

TEST_F(Emitters, SaveOmitsWhatIsUnsetAndRoundTrips) {
    ParticleEmitterDef d;
    particle_emitter_def_set_defaults(&d);
    ASSERT_EQ(particle_emitter_def_save(&d, "new.json"), 0);
    std::string text = TempWorkdir::read("new.json");
    for (const char *absent : {"\"shape_width\"", "\"shape_height\"", "\"light_radius\"", "\"burst_count\""})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    ParticleEmitterDef back;
    ASSERT_EQ(particle_emitter_def_load(&back, "new.json"), 0);
    // The comparison covers padding and the unused ends of strings as well, so both filling the
    // defaults and loading must set every byte of the record.
    EXPECT_EQ(memcmp(&d, &back, sizeof(d)), 0) << text;

    // The height stays unset while the width is written. 12.5 and 0.5 are exact in binary, so the
    // trip through text can give back identical bytes.
    d.shape = EMITTER_SHAPE_RECT;
    d.shape_width = 12.5;
    d.light_radius = 3;
    d.light_intensity = 0.5f;
    ASSERT_EQ(particle_emitter_def_save(&d, "rect.json"), 0);
    ASSERT_EQ(particle_emitter_def_load(&back, "rect.json"), 0);
    EXPECT_EQ(memcmp(&d, &back, sizeof(d)), 0);
    EXPECT_EQ(particle_emitter_def_save(nullptr, "x.json"), -1);
}

TEST_F(Emitters, SaveCutShortKeepsTheOldFile) {
    ParticleEmitterDef d;
    particle_emitter_def_set_defaults(&d);
    TempWorkdir::write("old.json", "{\"id\": \"old\"}");
    /* the child logs into a pipe: the file size limit does not apply there */
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A file size limit applies to the whole process, so a child takes it and the test runner
    // keeps its own.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        set_log_file_fd(fdopen(fds[1], "w"));
        set_log_level(LOG_ERR);
        /* the write fails with EFBIG instead of killing the child */
        signal(SIGXFSZ, SIG_IGN);
        // 64 bytes is less than a saved definition needs, so the write breaks off part way.
        struct rlimit lim = {64, 64};
        setrlimit(RLIMIT_FSIZE, &lim);
        int r = particle_emitter_def_save(&d, "old.json");
        // _exit does not flush stdio buffers, so without this the logged line could be lost.
        fflush(get_log_file());
        // _exit also skips the destructors and exit handlers the child inherited, which belong to
        // the parent's test run. Status 0 means the save reported its failure.
        _exit(r == -1 ? 0 : 1);
    }
    // While the parent holds this end open, the read loop would never see the end of the pipe and
    // would hang.
    close(fds[1]);
    std::string logged;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) logged.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, because a child blocked on a full pipe would never
    // exit.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(logged.find("particle_emitter_def: write failed for old.json\n"), std::string::npos) << logged;
    // The old text is intact because the new one goes to old.json.tmp first; a failed save removes
    // that file.
    EXPECT_EQ(TempWorkdir::read("old.json"), "{\"id\": \"old\"}");
    EXPECT_FALSE(std::filesystem::exists("old.json.tmp"));
}

TEST_F(Emitters, ScanStopsWhenFullAndKeepsTheFirstId) {
    // The <= writes one file more than fits, 129 for a limit of 128.
    for (int i = 0; i <= PARTICLE_EMITTER_DEFS_MAX; i++)
        TempWorkdir::write("p/" + std::to_string(i) + ".json", R"({"id": "e)" + std::to_string(i) + "\"}");
    LogCapture log;
    EXPECT_EQ(particle_emitter_defs_load("p"), PARTICLE_EMITTER_DEFS_MAX);
    EXPECT_EQ(log.count("particle_emitter_defs: max definitions reached (128)"), 1u);
    // The table is full at this point, so nothing from q would fit without the clear.
    particle_emitter_defs_clear();
    // The two files are identical, so the result does not depend on which is read first.
    TempWorkdir::write("q/a.json", R"({"id": "same", "emit_rate": 1})");
    TempWorkdir::write("q/b.json", R"({"id": "same", "emit_rate": 1})");
    log.clear();
    EXPECT_EQ(particle_emitter_defs_load("q"), 1);
    EXPECT_TRUE(log.has("particle_emitter_defs: loaded 1 definitions from q"));
    // A repeated id is dropped without a log line, unlike in the NPC definitions.
    EXPECT_FALSE(log.contains("same', skipping"));
    // Loading adds to the table and returns the number of new records: a second pass over q adds 0
    // and the count stays 1.
    EXPECT_EQ(particle_emitter_defs_load("q"), 0);
    EXPECT_EQ(particle_emitter_defs_count(), 1);
    EXPECT_EQ(particle_emitter_defs_load("missing"), 0);
    EXPECT_TRUE(log.has("particle_emitter_defs: cannot open directory missing"));
}

} // namespace
