#!/usr/bin/env python3
"""Generates the seed database `main` under seed/main/.

The seed is the sample database written on first start: six small tables of a shop for
computer accessories, meant for trying queries and joins. This script is the source of truth
for its content: it holds the rows, checks every property the program and its tests rely on,
and writes the 13 files in exactly the form the database writer produces (two-space
indentation, row keys sorted by bytes, record members in field order, no line end after the
last bracket), so that loading and saving the seed leaves the files byte for byte unchanged.

Usage: scripts/generate_seed.py   (rewrites seed/main/ in place)
"""

import collections
import json
import math
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "seed" / "main"

DOMAIN = "example.com"  # reserved for examples, never a real mailbox

# ---------------------------------------------------------------------------------------------
# Schemas: (column, type, unique, not_null) after the id column that every table starts with.

SCHEMAS = {
    "users": [
        ("username", "TEXT", True, True),
        ("email", "TEXT", True, True),
        ("age", "INT", False, False),
        ("is_active", "BOOL", False, True),
    ],
    "products": [
        ("name", "TEXT", True, True),
        ("price", "FLOAT", False, True),
        ("in_stock", "BOOL", False, True),
    ],
    "inventory": [
        ("product_id", "INT", True, True),
        ("quantity", "INT", False, True),
        ("location", "TEXT", False, True),
    ],
    "orders": [
        ("user_id", "INT", False, True),
        ("total", "FLOAT", False, True),
        ("status", "TEXT", False, True),
    ],
    "order_items": [
        ("order_id", "INT", False, True),
        ("product_id", "INT", False, True),
        ("quantity", "INT", False, True),
        ("price", "FLOAT", False, True),
    ],
    "logs": [
        ("user_id", "INT", False, False),
        ("action", "TEXT", False, True),
        ("timestamp", "TEXT", False, True),
    ],
}

# ---------------------------------------------------------------------------------------------
# Rows.

AGES = [25, 31, 22, 38, 27, 35, 29, 24, 40, 33, 21, 36, 30, 26, 39, 23, 32, 37, 28, 34]

# (name, price, in_stock); the id is the position + 1.
PRODUCTS = [
    ("Laptop", 999.99, True),
    ("Mouse", 25.5, True),
    ("Keyboard", 75, True),
    ("Monitor", 300, True),
    ("USB Cable", 10, True),
    ("Webcam", 60, False),
    ("Headphones", 150, True),
    ("Laptop Stand", 40, True),
    ("External SSD", 120, True),
    ("USB Hub", 35, True),
    ("Docking Station", 200, False),
    ("Mouse Pad", 5, True),
    ("Wireless Charger", 30, True),
    ("HDMI Cable", 12, True),
    ("Microphone", 90, True),
    ("Ethernet Adapter", 20, True),
    ("Graphics Tablet", 250, True),
    ("Speakers", 80, True),
    ("Printer", 180, False),
    ("Privacy Screen", 45, True),
]

STOCK = [40, 350, 120, 60, 1000, 0, 85, 150, 95, 210, 0, 500, 140, 800, 70, 260, 45, 110, 0, 175]

# (user_id, status, total, [(product_id, quantity), ...]); the order id is the position + 1.
# Totals include shipping and discounts, so they are deliberately not the sums of the items.
ORDERS = [
    (1, "completed", 1050, [(1, 1), (2, 1), (12, 1), (14, 1)]),
    (2, "completed", 330, [(4, 1), (5, 2)]),
    (3, "shipped", 120, [(3, 1), (10, 1)]),
    (1, "completed", 180, [(7, 1), (14, 2)]),
    (4, "pending", 150, [(9, 1), (16, 1)]),
    (5, "completed", 330, [(17, 1), (13, 1), (16, 2)]),
    (2, "cancelled", 65, [(6, 1)]),
    (6, "completed", 180, [(18, 2), (14, 1)]),
    (3, "completed", 150, [(15, 1), (20, 1), (5, 1)]),
    (7, "pending", 25.5, [(5, 2)]),
    (8, "completed", 115, [(8, 1), (2, 1), (20, 1)]),
    (9, "shipped", 230, [(11, 1), (16, 1)]),
    (1, "pending", 95, [(13, 3)]),
    (10, "completed", 140, [(3, 1), (12, 2), (20, 1)]),
    (11, "completed", 620, [(4, 2), (14, 1)]),
    (12, "cancelled", 185, [(19, 1)]),
    (13, "completed", 220, [(7, 1), (10, 1), (16, 1), (12, 1)]),
    (14, "shipped", 215, [(9, 1), (15, 1)]),
    (15, "completed", 1060, [(1, 1), (8, 1)]),
    (16, "pending", 430, [(17, 1), (18, 1), (13, 3)]),
]

# (user_id, action); one entry every five minutes from 10:00.
LOGS = [
    (1, "login"),
    (2, "login"),
    (1, "view_product"),
    (3, "login"),
    (1, "add_to_cart"),
    (13, "register"),
    (1, "checkout"),
    (4, "login"),
    (2, "view_profile"),
    (5, "login"),
    (1, "logout"),
    (14, "register"),
    (6, "login"),
    (7, "login"),
    (11, "search"),
    (8, "login"),
    (9, "login"),
    (12, "view_product"),
    (10, "login"),
    (2, "logout"),
]
LOG_DAY = "2026-01-17"


def shelf(index):
    """Shelf codes A1, A2, A3, B1, ...: three shelves per aisle letter."""
    return "ABCDEFG"[index // 3] + str(index % 3 + 1)


def build_rows():
    tables = {}
    tables["users"] = [
        {
            "id": i,
            "username": f"user{i}",
            "email": f"user{i}@{DOMAIN}",
            "age": AGES[i - 1],
            "is_active": i % 3 != 2,
        }
        for i in range(1, 21)
    ]
    tables["products"] = [
        {"id": i, "name": name, "price": price, "in_stock": in_stock}
        for i, (name, price, in_stock) in enumerate(PRODUCTS, start=1)
    ]
    tables["inventory"] = [
        {"id": i, "product_id": i, "quantity": STOCK[i - 1], "location": shelf(i - 1)}
        for i in range(1, 21)
    ]
    tables["orders"] = [
        {"id": i, "user_id": user, "total": total, "status": status}
        for i, (user, status, total, _) in enumerate(ORDERS, start=1)
    ]
    items = []
    for order_id, (_, _, _, lines) in enumerate(ORDERS, start=1):
        for product_id, quantity in lines:
            items.append(
                {
                    "id": len(items) + 1,
                    "order_id": order_id,
                    "product_id": product_id,
                    "quantity": quantity,
                    "price": PRODUCTS[product_id - 1][1],
                }
            )
    tables["order_items"] = items
    tables["logs"] = [
        {
            "id": i,
            "user_id": user,
            "action": action,
            "timestamp": f"{LOG_DAY}T{10 + (i - 1) * 5 // 60:02d}:{(i - 1) * 5 % 60:02d}:00Z",
        }
        for i, (user, action) in enumerate(LOGS, start=1)
    ]
    return tables


# ---------------------------------------------------------------------------------------------
# Checks.


def check(tables):
    assert sorted(tables) == sorted(SCHEMAS)
    expected_counts = {
        "users": 20, "products": 20, "inventory": 20, "orders": 20, "order_items": 45, "logs": 20,
    }
    for name, rows in tables.items():
        assert len(rows) == expected_counts[name], name
        assert [r["id"] for r in rows] == list(range(1, len(rows) + 1)), name
        columns = ["id"] + [c[0] for c in SCHEMAS[name]]
        for row in rows:
            assert list(row) == columns, (name, row)  # every column given, no extra keys
            for column, kind, _, _ in [("id", "INT", True, True)] + SCHEMAS[name]:
                value = row[column]
                assert value is not None, (name, column)  # no nulls, even where allowed
                if kind == "INT":
                    assert type(value) is int
                elif kind == "FLOAT":
                    assert type(value) in (int, float)
                    # Whole numbers are ints so that they are written without a decimal point.
                    assert type(value) is int or not value.is_integer()
                    assert math.isfinite(value)
                elif kind == "BOOL":
                    assert type(value) is bool
                else:
                    assert type(value) is str
                    # Plain printable ASCII without the characters the writer escapes, so
                    # that json.dumps writes them exactly as the database writer does.
                    assert re.fullmatch(r"[ -~]*", value) and not set(value) & set('<>&"\\')
        for column, _, unique, _ in SCHEMAS[name]:
            if unique:
                values = [r[column] for r in rows]
                assert len(set(values)) == len(values), (name, column)

    users, products, inventory = tables["users"], tables["products"], tables["inventory"]
    orders, items, logs = tables["orders"], tables["order_items"], tables["logs"]

    for u in users:
        assert u["username"] == f"user{u['id']}"
        assert u["email"] == f"{u['username']}@example.com"
    assert sorted(u["age"] for u in users) == list(range(21, 41))
    assert [u["id"] for u in users if not u["is_active"]] == [2, 5, 8, 11, 14, 17, 20]

    prices = [p["price"] for p in products]
    assert min(prices) == 5 and max(prices) == 999.99
    assert sorted(p for p in prices if type(p) is float) == [25.5, 999.99]
    names = {p["name"] for p in products}
    assert {"Laptop", "Mouse", "USB Cable", "Privacy Screen"} <= names
    assert [p["id"] for p in products if not p["in_stock"]] == [6, 11, 19]

    for row in inventory:
        assert row["product_id"] == row["id"]
        if row["id"] in (6, 11, 19):
            assert row["quantity"] == 0
        else:
            assert 40 <= row["quantity"] <= 1000
    shelves = [row["location"] for row in inventory]
    assert shelves[:4] == ["A1", "A2", "A3", "B1"] and shelves[-1] == "G2"
    assert all(re.fullmatch(r"[A-Z][0-9]", s) for s in shelves)

    per_user = collections.Counter(o["user_id"] for o in orders)
    assert set(per_user) == set(range(1, 17))
    assert per_user[1] == 3 and per_user[2] == 2 and per_user[3] == 2
    assert all(per_user[u] == 1 for u in range(4, 17))
    assert collections.Counter(o["status"] for o in orders) == {
        "completed": 11, "pending": 4, "shipped": 3, "cancelled": 2,
    }
    totals = [o["total"] for o in orders]
    assert [t for t in totals if type(t) is float] == [25.5]
    assert orders[0]["total"] == 1050
    for o in orders:
        lines = [i for i in items if i["order_id"] == o["id"]]
        assert lines, o  # every order has at least one item
        assert not math.isclose(sum(i["price"] * i["quantity"] for i in lines), o["total"]), o

    product_ids = {p["id"] for p in products}
    for item in items:
        assert item["product_id"] in product_ids
        assert item["price"] == products[item["product_id"] - 1]["price"]
    assert collections.Counter(i["quantity"] for i in items) == {1: 36, 2: 7, 3: 2}

    assert {row["user_id"] for row in logs} == set(range(1, 15))
    stamps = [row["timestamp"] for row in logs]
    assert stamps[0] == "2026-01-17T10:00:00Z" and stamps[-1] == "2026-01-17T11:35:00Z"
    minutes = [int(s[11:13]) * 60 + int(s[14:16]) for s in stamps]
    assert all(b - a == 5 for a, b in zip(minutes, minutes[1:]))
    assert all(re.fullmatch(r"2026-01-17T\d\d:\d\d:00Z", s) for s in stamps)
    assert collections.Counter(row["action"] for row in logs) == {
        "login": 10, "view_product": 2, "logout": 2, "register": 2,
        "add_to_cart": 1, "checkout": 1, "view_profile": 1, "search": 1,
    }


# ---------------------------------------------------------------------------------------------
# Files.


def table_meta(name, rows):
    columns = [
        {
            "name": "id",
            "type": "INT",
            "primary_key": True,
            "unique": True,
            "not_null": True,
            "auto_increment": True,
        }
    ]
    for column, kind, unique, not_null in SCHEMAS[name]:
        columns.append(
            {
                "name": column,
                "type": kind,
                "primary_key": False,
                "unique": unique,
                "not_null": not_null,
            }
        )
    return {"name": name, "columns": columns, "last_insert_id": len(rows), "row_count": len(rows)}


def dump(document):
    # Dicts keep insertion order: records are built in field order, rows sorted below.
    return json.dumps(document, indent=2, ensure_ascii=True)


def render(tables):
    files = {"meta.json": dump({"name": "main", "version": 1, "tables": sorted(tables)})}
    for name, rows in tables.items():
        files[f"{name}/meta.json"] = dump(table_meta(name, rows))
        sorted_rows = [dict(sorted(row.items())) for row in rows]
        files[f"{name}/data.json"] = dump(sorted_rows)
    return files


def check_files(files, tables):
    assert len(files) == 13
    for path, text in files.items():
        assert not text.endswith("\n") and text[-1] in "]}", path
        assert "\t" not in text and " \n" not in text, path
        assert re.search(r"\d\.0\b", text) is None, path  # no whole number with ".0"
        assert all(ord(c) < 0x80 for c in text), path
        document = json.loads(text)
        if path.endswith("data.json"):
            for row in document:
                assert list(row) == sorted(row), path
    meta = json.loads(files["meta.json"])
    assert list(meta) == ["name", "version", "tables"]
    assert meta["tables"] == sorted(meta["tables"], key=lambda s: s.encode())
    for name, rows in tables.items():
        table = json.loads(files[f"{name}/meta.json"])
        assert list(table) == ["name", "columns", "last_insert_id", "row_count"]
        assert table["last_insert_id"] == table["row_count"] == len(rows)
        for index, column in enumerate(table["columns"]):
            keys = ["name", "type", "primary_key", "unique", "not_null"]
            assert list(column) == (keys + ["auto_increment"] if index == 0 else keys)
        assert json.loads(files[f"{name}/data.json"]) == rows


def main():
    tables = build_rows()
    check(tables)
    files = render(tables)
    check_files(files, tables)
    for path, text in files.items():
        target = OUT / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(text.encode("ascii"))
    print(f"wrote {len(files)} files under {OUT.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
