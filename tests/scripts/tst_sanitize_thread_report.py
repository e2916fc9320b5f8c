#!/usr/bin/env python3
"""scripts/sanitize-thread-report must fail on a race in Murmo's code and on
no other, whatever form of path the build gave the frames.

    tst_sanitize_thread_report.py            judges logs written here
    tst_sanitize_thread_report.py PROGRAM    also runs PROGRAM, the deliberate
                                             race built with ThreadSanitizer,
                                             and judges what the tool reported

MURMO_THREAD_REPORT names another report script to judge (default: the
checkout's own).
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKOUT = pathlib.Path(__file__).resolve().parent.parent.parent
REPORT = os.environ.get("MURMO_THREAD_REPORT", str(CHECKOUT / "scripts" / "sanitize-thread-report"))
RACE = "tests/scripts/deliberaterace.cpp"
PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else None

RACE_LOG = """==================
WARNING: ThreadSanitizer: data race (pid=4242)
  Write of size 4 at 0x55d0c8a3e014 by main thread:
    #0 countOnTheMainThread() {race}:19 (deliberaterace+0x1234)
    #1 main {race}:26 (deliberaterace+0x1300)

  Previous write of size 4 at 0x55d0c8a3e014 by thread T1:
    #0 countOnTheOtherThread() {race}:14 (deliberaterace+0x1200)
    #1 void std::__invoke_impl<void, void (*)()>(std::__invoke_other, void (*&&)()) /usr/include/c++/12/bits/invoke.h:61 (deliberaterace+0x1400)
    #2 execute_native_thread_routine ../../../../../src/libstdc++-v3/src/c++11/thread.cc:82 (libstdc++.so.6+0xd44a2)

  Location is global '(anonymous namespace)::unguarded' of size 4 at 0x55d0c8a3e014 (deliberaterace+0x4014)

  Thread T1 (tid=4243, finished) created by main thread at:
    #0 pthread_create ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1001 (libtsan.so.2+0x5ff96)
    #1 std::thread::_M_start_thread(std::unique_ptr<std::thread::_State, std::default_delete<std::thread::_State> >, void (*)()) ../../../../../src/libstdc++-v3/src/c++11/thread.cc:172 (libstdc++.so.6+0xd4588)
    #2 main {race}:24 (deliberaterace+0x12c0)

SUMMARY: ThreadSanitizer: data race {race}:19 in countOnTheMainThread()
==================
"""

# Qt's own copy meets Murmo's write: Qt's lock around the copy is invisible.
QT_SIDE_LOG = """==================
WARNING: ThreadSanitizer: data race (pid=4244)
  Read of size 8 at 0x7b0c00001230 by main thread:
    #0 memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:827 (libtsan.so.2+0x6243e)
    #1 {qtframe} (libQt6Core.so.6+0x1a2b3c)
    #2 countOnTheMainThread() {race}:19 (deliberaterace+0x1234)

  Previous write of size 8 at 0x7b0c00001230 by thread T1:
    #0 countOnTheOtherThread() {race}:14 (deliberaterace+0x1200)

SUMMARY: ThreadSanitizer: data race (libQt6Core.so.6+0x1a2b3c)
==================
"""

SUPPRESSED_LOG = """ThreadSanitizer: reported 0 warnings
ThreadSanitizer: Matched 2 suppressions (pid=4245):
3 race:QHypotheticalHandOver
1 race:^QOtherHandOver$
"""

SUPPRESSIONS = """# What the suppressions are for.

# A hand-over inside Qt that the tool cannot see.
race:QHypotheticalHandOver

# Another one,
# said on two lines.
race:^QOtherHandOver$
"""


def judge(logs, *options):
    with tempfile.TemporaryDirectory() as folder:
        for name, text in logs.items():
            pathlib.Path(folder, name).write_text(text)
        run = subprocess.run([sys.executable, REPORT, *options, folder], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


class ReportScript(unittest.TestCase):
    def test_a_race_in_murmo_fails_whatever_the_form_of_its_paths(self):
        forms = {
            "relative to the build folder": "../" + RACE,
            "absolute in this checkout": f"{CHECKOUT}/{RACE}",
            "absolute in a checkout elsewhere": f"/builds/ci/murmo-7/{RACE}",
            "absolute with a src folder above the checkout": f"/home/someone/src/murmo/{RACE}",
        }
        for form, path in forms.items():
            with self.subTest(form):
                status, output = judge({"tsan.4242": RACE_LOG.format(race=path)})
                self.assertEqual(status, 1, output)
                self.assertIn("countOnTheOtherThread", output)

    def test_a_side_in_qt_or_outside_the_checkout_does_not_count(self):
        cases = {
            "Qt without debug information": ("../" + RACE, "QString::reallocData(long long) <null>"),
            "Qt with its sources named":
                ("../" + RACE, "QString::reallocData(long long) ./src/corelib/text/qstring.cpp:2573"),
        }
        for case, (path, qtframe) in cases.items():
            with self.subTest(case):
                status, output = judge({"tsan.4244": QT_SIDE_LOG.format(race=path, qtframe=qtframe)})
                self.assertEqual(status, 0, output)
                self.assertIn("QString::reallocData", output)
        with self.subTest("a file of the same name in another project"):
            other = RACE_LOG.format(race="/build/other-project/tests/scripts/no-such-race.cpp")
            status, output = judge({"tsan.4246": other})
            self.assertEqual(status, 0, output)

    def test_what_the_runtime_suppressed_is_listed_with_why(self):
        with tempfile.TemporaryDirectory() as folder:
            suppressions = pathlib.Path(folder, "tsan.supp")
            suppressions.write_text(SUPPRESSIONS)
            status, output = judge({"tsan.4245": SUPPRESSED_LOG,
                                    "options": "halt_on_error=0:ignore_noninstrumented_modules=1:log_path=x"},
                                   "--suppressions", str(suppressions))
        self.assertEqual(status, 0, output)
        self.assertRegex(output, r"ignore_noninstrumented_modules=1: .*\n(.*\n)*\s+why: ")
        self.assertRegex(output, r"reports matched by a suppression.*: 4\n")
        self.assertRegex(output, r"3 x race:QHypotheticalHandOver\n\s+why: A hand-over inside Qt that the tool cannot see\.")
        self.assertRegex(output, r"1 x race:\^QOtherHandOver\$\n\s+why: Another one, said on two lines\.")

    @unittest.skipUnless(PROGRAM, "needs the deliberate race built with ThreadSanitizer")
    def test_the_tool_reports_the_deliberate_race_and_the_report_counts_it(self):
        # Also when the racing thread has started a child process before:
        # the run keeps the thread that starts a child checked (in the run's
        # environment: scripts/sanitize preloads what does it).
        for arguments in ([], ["--after-a-child"]):
            with self.subTest(arguments=arguments):
                run = self.judge_the_deliberate_race(arguments)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn("countOnTheOtherThread", run.stdout)
                self.assertIn("countOnTheMainThread", run.stdout)
                # The hand-over of the call itself was left out, and said why.
                self.assertRegex(run.stdout, r"\d+ x race:\S*QFunctorSlotObject\S*\n\s+why: ")

    def judge_the_deliberate_race(self, arguments):
        suppressions = str(CHECKOUT / "scripts" / "sanitize-thread-suppressions")
        with tempfile.TemporaryDirectory() as folder:
            # The run's own options, with the run's suppressions and its log
            # in a folder of this check.
            options = [option for option in os.environ.get("TSAN_OPTIONS", "").split(":")
                       if option and not option.startswith(("log_path=", "exitcode=", "suppressions="))]
            options += ["ignore_noninstrumented_modules=1", f"suppressions={suppressions}",
                        "print_suppressions=1", f"log_path={folder}/tsan", "exitcode=0"]
            subprocess.run([PROGRAM, *arguments], env=dict(os.environ, TSAN_OPTIONS=":".join(options)), check=True)
            return subprocess.run([sys.executable, REPORT, "--suppressions", suppressions, folder],
                                  capture_output=True, text=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
