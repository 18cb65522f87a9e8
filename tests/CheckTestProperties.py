#!/usr/bin/env python3
# Checks that the tests CTest knows carry the labels, time limit, resource locks and cost they were
# registered with.
# Registrations (tests/CMakeLists.txt, tarnwick_expect_test_properties) name either a test or a
# test program whose discovered tests all share them; the tests come from
# `ctest --show-only=json-v1` on the build tree.
import json
import subprocess
import sys


def main(argv):
    if len(argv) != 4:
        print(f"usage: {argv[0]} CTEST BUILD-DIR EXPECTATIONS.json", file=sys.stderr)
        return 2
    ctest, build_dir, expectations_path = argv[1:]
    with open(expectations_path, encoding="utf-8") as f:
        expectations = json.load(f)
    listing = subprocess.run(
        [ctest, "--show-only=json-v1"],
        cwd=build_dir,
        check=True,
        stdout=subprocess.PIPE,
    )
    tests = json.loads(listing.stdout)["tests"]

    problems = []
    for expected in expectations:
        if "test" in expected:
            what = f"test {expected['test']}"
            matching = [t for t in tests if t["name"] == expected["test"]]
        else:
            what = f"the tests of {expected['program']}"
            matching = [t for t in tests if t.get("command", [None])[0] == expected["program"]]
        if not matching:
            problems.append(f"{what}: none registered (is the program built?)")
            continue
        for test in matching:
            properties = {p["name"]: p["value"] for p in test.get("properties", [])}
            labels = sorted(properties.get("LABELS", []))
            if labels != sorted(expected["labels"]):
                problems.append(
                    f"{test['name']}: labels {labels}, registered with {sorted(expected['labels'])}"
                )
            if "locks" in expected:
                locks = sorted(properties.get("RESOURCE_LOCK", []))
                if locks != sorted(expected["locks"]):
                    problems.append(
                        f"{test['name']}: resource locks {locks}, "
                        f"registered with {sorted(expected['locks'])}"
                    )
            if "cost" in expected:
                cost = properties.get("COST")
                if cost is None or float(cost) != float(expected["cost"]):
                    problems.append(
                        f"{test['name']}: cost {cost}, registered with {expected['cost']}"
                    )
            timeout = properties.get("TIMEOUT")
            if timeout is None or float(timeout) != float(expected["timeout"]):
                problems.append(
                    f"{test['name']}: timeout {timeout}, registered with {expected['timeout']}"
                )

    for problem in problems:
        print(problem)
    checked = len(expectations)
    if problems:
        print(f"{len(problems)} problems in the tests of {checked} registrations")
        return 1
    print(f"the tests of {checked} registrations carry their labels and time limits")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
