#!/usr/bin/env python3
# SPDX-License-Identifier: LicenseRef-zelkora
"""Checks JSON lines against the zelkora tool's JSON Schema: one verdict line per invalid one."""
import json
import sys

import jsonschema


def main():
    schema_path, lines_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    invalid = 0
    with open(lines_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            errors = sorted(validator.iter_errors(json.loads(line)), key=lambda e: list(e.path))
            if errors:
                invalid += 1
                print(f"line {number}: " + "; ".join(e.message for e in errors[:3]))
    print(f"{invalid} invalid")
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main())
