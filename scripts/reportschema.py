# SPDX-License-Identifier: BSD-2-Clause
"""fwsim's published report schemas (docs/schema/) for the Python tests:
errors(report, "fwsim-pei") lists what breaks the schema, one line each with
the path of the broken key; empty when the report conforms.

Works with Debian's python3-jsonschema 4.10 (RefResolver) and later ones
(referencing).
"""
import json
import os

import jsonschema

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "schema")


def registry(folder=FOLDER):
    """The schemas by file name and by $id."""
    store = {}
    for name in os.listdir(folder):
        if name.endswith(".schema.json"):
            with open(os.path.join(folder, name)) as f:
                schema = json.load(f)
            store[name] = store[schema["$id"]] = schema
    return store


def validator(store, name):
    return validator_for(store[name], store)


def validator_for(schema, store):
    """A validator of `schema` (with an $id), whose $refs name the store's schemas."""
    try:  # jsonschema 4.18 and later
        from referencing import Registry, Resource
        reg = Registry().with_resources((uri, Resource.from_contents(s)) for uri, s in store.items())
        return jsonschema.Draft202012Validator(schema, registry=reg)
    except ImportError:  # Debian's 4.10
        resolver = jsonschema.RefResolver(schema["$id"], schema, store=store)
        return jsonschema.Draft202012Validator(schema, resolver=resolver)


def errors(report, schema, store=None):
    """What breaks `schema` ("fwsim-pei", "error"), as "at /path: message" lines."""
    found = validator(store or registry(), f"{schema}.schema.json").iter_errors(report)
    return [f"at /{'/'.join(map(str, e.path))}: {e.message[:300]}" for e in sorted(found, key=lambda e: list(e.path))]
