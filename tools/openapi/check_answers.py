#!/usr/bin/env python3
"""Checks answers of the backend against the schemas its API description states for them.

Usage: check_answers.py CASES.json, where CASES.json holds {"document": <the description>,
"cases": [{"name": ..., "schema": <a schema of the description>, "instance": <an answer>}]}.
Schemas refer to the description's components ("#/components/schemas/..."). Exits 1 and names
every mismatch when an answer breaks its schema.
"""
import json
import sys

from jsonschema import Draft202012Validator


def main(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    components = data["document"]["components"]
    mismatched = 0
    for case in data["cases"]:
        schema = dict(case["schema"])
        schema["$schema"] = "https://json-schema.org/draft/2020-12/schema"
        schema["components"] = components
        validator = Draft202012Validator(schema)
        errors = sorted(validator.iter_errors(case["instance"]), key=lambda e: list(map(str, e.absolute_path)))
        for error in errors[:10]:
            where = "/".join(str(p) for p in error.absolute_path) or "(answer)"
            print(f"{case['name']}: at {where}: {error.message[:400]}")
        if errors:
            mismatched += 1
    print(f"answers checked: {len(data['cases'])}, breaking their schema: {mismatched}")
    return 1 if mismatched else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
