#!/usr/bin/env python3
"""Prints "<passed> <failed> <skipped>" over CTest JUnit files (ctest --output-junit), and the
name of each skipped test on standard error.

A test counts as passed when CTest ran it and it passed, as failed when it failed or could not
run, as skipped when CTest reports it skipped (SKIP_RETURN_CODE, GoogleTest's GTEST_SKIP) or
disabled. A missing file counts as no tests."""
import sys
import xml.etree.ElementTree as ET

passed = failed = skipped = 0
for path in sys.argv[1:]:
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        continue
    for case in root.iter("testcase"):
        status = case.get("status", "")
        if status == "run" and case.find("failure") is None and case.find("error") is None:
            passed += 1
        elif status == "disabled" or case.find("skipped") is not None:
            skipped += 1
            print(f"skipped: {case.get('name', '?')}", file=sys.stderr)
        else:
            failed += 1
print(passed, failed, skipped)
