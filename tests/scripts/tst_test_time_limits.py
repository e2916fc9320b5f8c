#!/usr/bin/env python3
"""Each Qt Test run of the suite has one time limit, its ctest TIMEOUT.

Qt Test's watchdog (QTEST_FUNCTION_TIMEOUT, 5 minutes unless set) is, in Qt
6.4, not reset between the rows of a data-driven function, nor between
functions that follow each other without a pause: it bounds the whole run.
Left at its default it aborts a run that takes longer than 5 minutes on a
busy machine, however long the test's own TIMEOUT. Every test that runs Qt
(its environment names a QT_QPA_PLATFORM) is to set the watchdog just under
its TIMEOUT, as murmo_test_time_limit() does.

    tst_test_time_limits.py CTEST BUILD_DIR
"""

import json
import subprocess
import sys


def main(ctest, build):
    listed = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                            capture_output=True, text=True).stdout
    faults = []
    checked = 0
    for test in json.loads(listed)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        environment = dict(v.split("=", 1) for v in properties.get("ENVIRONMENT", []) if "=" in v)
        if "QT_QPA_PLATFORM" not in environment:
            continue
        checked += 1
        timeout = properties.get("TIMEOUT")
        watchdog = environment.get("QTEST_FUNCTION_TIMEOUT")
        if not timeout:
            faults.append(f"{test['name']}: no TIMEOUT")
        elif watchdog is None:
            faults.append(f"{test['name']}: Qt Test's watchdog is left at 5 minutes (TIMEOUT {timeout:g} s)")
        elif not timeout * 1000 - 60000 <= int(watchdog) < timeout * 1000:
            faults.append(f"{test['name']}: watchdog {int(watchdog) / 1000:g} s for a TIMEOUT of {timeout:g} s")
    if checked == 0:
        faults.append("no Qt Test found in the suite")
    for fault in faults:
        print(fault)
    print(f"{checked} Qt Test runs checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
