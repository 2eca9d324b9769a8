#!/usr/bin/env python3
"""A bounded soak of a running Tillhaven server on 127.0.0.1.

Clients mix reads, writes, imports, backups and restores for a fixed time, then the script checks
that every write the server acknowledged is still there (allowing only for restores, which put
back an earlier state on purpose), that every acknowledged backup is a complete database, and that
the live database passes SQLite's integrity check.

Usage: soak.py --port PORT --data-dir DIR [--seconds 60] [--clients 16]
The server must be running with TILLHAVEN_DATA_DIR=DIR on PORT. Exit status 0 when every check
holds; the last line is "N passed, M failed".
"""
import argparse
import http.client
import json
import os
import random
import re
import sqlite3
import sys
import threading
import time
import uuid


class Api:
    def __init__(self, port, token):
        self.port = port
        self.token = token
        self.conn = None

    def request(self, method, path, body=None, headers=None, timeout=60):
        hdrs = {"X-QX-Token": self.token}
        hdrs.update(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            hdrs["Content-Type"] = "application/json"
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
            try:
                self.conn.request(method, path, body=body, headers=hdrs)
                res = self.conn.getresponse()
                data = res.read()
                return res.status, data
            except (ConnectionError, http.client.HTTPException, OSError):
                # A keep-alive connection the server closed: one retry on a fresh connection.
                self.conn.close()
                self.conn = None
                if attempt == 1:
                    raise
        raise RuntimeError("unreachable")

    def json(self, method, path, body=None, **kw):
        status, data = self.request(method, path, body, **kw)
        try:
            return status, json.loads(data)
        except ValueError:
            return status, None


def multipart(field, filename, content):
    boundary = uuid.uuid4().hex
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; "
            f"filename=\"{filename}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    body = head + content + f"\r\n--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}


class Ledger:
    """What the clients know for certain about the database, under one lock.

    `present` holds the descriptions of acknowledged writes that must exist now. A write counts
    only when no restore began or ended while it was in flight (a restore may or may not have
    overtaken it). A backup remembers `present` as it was when the backup was asked for; a
    restore of that backup makes it the current state again.
    """

    def __init__(self):
        self.lock = threading.Lock()
        self.present = set()
        self.epoch = 0  # changes when a restore begins and when it ends
        self.restoring = False
        self.backups = {}  # filename -> snapshot of `present`
        self.acknowledged_backups = []
        self.failures = []
        self.counts = {}

    def begin(self):
        with self.lock:
            return None if self.restoring else self.epoch

    def acknowledge(self, epoch, descriptions):
        """Records acknowledged writes begun at `epoch`, when no restore overlapped them."""
        with self.lock:
            if epoch is not None and epoch == self.epoch and not self.restoring:
                self.present.update(descriptions)

    def count(self, what):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1

    def fail(self, text):
        with self.lock:
            self.failures.append(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--data-dir", required=True)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--clients", type=int, default=16)
    args = ap.parse_args()

    conn = http.client.HTTPConnection("127.0.0.1", args.port, timeout=30)
    conn.request("GET", "/")
    page = conn.getresponse().read().decode()
    m = re.search(r'QX_SESSION_TOKEN="([0-9a-f]{64})"', page)
    if not m:
        print("soak: no session token in the index page")
        print("0 passed, 1 failed")
        return 1
    token = m.group(1)

    setup = Api(args.port, token)
    status, acc = setup.json("POST", "/api/accounts", {"name": f"Soak {uuid.uuid4().hex[:6]}"})
    if status != 201:
        print(f"soak: account not created: {status} {acc}")
        print("0 passed, 1 failed")
        return 1
    account_id = acc["data"]["id"]

    led = Ledger()
    deadline = time.monotonic() + args.seconds
    restore_lock = threading.Lock()  # one restore at a time keeps the bookkeeping exact

    def backup(api):
        epoch = led.begin()
        with led.lock:
            snapshot = set(led.present)
        status, res = api.json("POST", "/api/backup")
        if status != 200 or not res or not res.get("ok"):
            led.fail(f"backup answered {status} {res}")
            return
        name = res["data"]["filename"]
        led.count("backup")
        with led.lock:
            led.acknowledged_backups.append(name)
            if epoch is not None and epoch == led.epoch and not led.restoring:
                led.backups[name] = snapshot

    def restore(api, upload):
        with restore_lock:
            with led.lock:
                if not led.backups:
                    return
                name = random.choice(sorted(led.backups))
                snapshot = led.backups[name]
                led.restoring = True
                led.epoch += 1
            try:
                if upload:
                    with open(os.path.join(args.data_dir, "backups", name), "rb") as f:
                        content = f.read()
                    body, hdrs = multipart("file", name, content)
                    status, res = api.json("POST", "/api/backup/restore-upload", body, headers=hdrs)
                else:
                    status, res = api.json("POST", "/api/backup/restore", {"filename": name})
                if status != 200 or not res or not res.get("ok"):
                    led.fail(f"restore of {name} answered {status} {res}")
                    return
                led.count("restore-upload" if upload else "restore")
                with led.lock:
                    led.present = set(snapshot)
                    if upload:
                        saved = res["data"]["filename"]
                        led.acknowledged_backups.append(saved)
                        led.backups[saved] = set(snapshot)
            finally:
                with led.lock:
                    led.restoring = False
                    led.epoch += 1

    def write(api):
        desc = f"soak-{uuid.uuid4().hex}"
        epoch = led.begin()
        status, res = api.json("POST", "/api/transactions", {
            "date": "2026-03-%02d" % random.randint(1, 28), "account_id": account_id,
            "description": desc, "amount": round(random.uniform(1, 500), 2), "type": "debit"})
        if status != 201:
            # Every backup holds the account (it was made before the first one), so no restore
            # can take it away: any refusal is a fault.
            led.fail(f"write answered {status} {res}")
            return
        led.count("write")
        led.acknowledge(epoch, [desc])

    def imports(api):
        descs = [f"soak-imp-{uuid.uuid4().hex}" for _ in range(5)]
        csv = "Date,Description,Amount\n" + "".join(
            f"2026-04-{i + 1:02d},{d},-{10 + i}.25\n" for i, d in enumerate(descs))
        body, hdrs = multipart("file", "soak.csv", csv.encode())
        status, res = api.json("POST", "/api/import/preview", body, headers=hdrs)
        if status != 200 or not res or not res.get("ok"):
            led.fail(f"preview answered {status} {res}")
            return
        records = res["data"]["records"]
        epoch = led.begin()
        status, res = api.json("POST", "/api/import/commit",
                               {"records": records, "account_id": account_id})
        if status != 200 or not res or not res.get("ok"):
            led.fail(f"commit answered {status} {res}")
            return
        led.count("import")
        led.acknowledge(epoch, descs)

    def read(api):
        path = random.choice(["/api/transactions?per_page=50", "/api/accounts/with-balances",
                              "/api/backup/list", "/api/health",
                              f"/api/transactions?search=soak&page=2&per_page=20"])
        status, _ = api.request("GET", path)
        if status != 200:
            led.fail(f"GET {path} answered {status}")
            return
        led.count("read")

    def client(n):
        api = Api(args.port, token)
        rnd = random.Random(n)
        while time.monotonic() < deadline:
            r = rnd.random()
            try:
                if n == 0:
                    # The first client restores now and then, alternating the two routes.
                    time.sleep(rnd.uniform(0.5, 1.5))
                    restore(api, upload=r < 0.5)
                elif r < 0.06:
                    backup(api)
                elif r < 0.16:
                    imports(api)
                elif r < 0.55:
                    write(api)
                else:
                    read(api)
            except Exception as e:  # a dropped or timed-out request is a failure of the soak
                led.fail(f"client {n}: {type(e).__name__}: {e}")
            time.sleep(rnd.uniform(0, 0.02))

    # One backup first, so that restores have something to go back to.
    backup(setup)
    threads = [threading.Thread(target=client, args=(n,)) for n in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    passed = failed = 0

    def check(cond, text):
        nonlocal passed, failed
        if cond:
            passed += 1
        else:
            failed += 1
            print(f"soak: FAILED {text}")

    kinds = {}
    for f in led.failures:
        kinds[f[:90]] = kinds.get(f[:90], 0) + 1
    check(not led.failures, f"{len(led.failures)} requests failed: "
          + "; ".join(f"{n} x {k}" for k, n in sorted(kinds.items(), key=lambda kv: -kv[1])))

    stored = set()
    page = 1
    while True:
        status, res = setup.json("GET", f"/api/transactions?search=soak-&per_page=1000&page={page}")
        if status != 200:
            check(False, f"final read answered {status}")
            break
        rows = res["data"]
        stored.update(r["description"] for r in rows)
        if len(rows) < 1000:
            break
        page += 1
    missing = led.present - stored
    check(not missing, f"{len(missing)} acknowledged writes are missing, e.g. {sorted(missing)[:3]}")

    folder = os.path.join(args.data_dir, "backups")
    bad = []
    for name in led.acknowledged_backups:
        path = os.path.join(folder, name)
        try:
            db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
            verdict = db.execute("PRAGMA integrity_check").fetchone()[0]
            db.execute("SELECT count(*) FROM transactions").fetchone()
            db.close()
            if verdict != "ok":
                bad.append(f"{name}: {verdict}")
        except Exception as e:
            bad.append(f"{name}: {e}")
    check(not bad, f"{len(bad)} acknowledged backups are not valid: {bad[:3]}")

    db = sqlite3.connect(f"file:{os.path.join(args.data_dir, 'tillhaven.db')}?mode=ro", uri=True)
    verdict = db.execute("PRAGMA integrity_check").fetchone()[0]
    db.close()
    check(verdict == "ok", f"live database integrity_check: {verdict}")

    print(f"soak: {args.clients} clients for {args.seconds:.0f} s: "
          + ", ".join(f"{k} {v}" for k, v in sorted(led.counts.items()))
          + f"; {len(led.present)} writes known present, {len(led.acknowledged_backups)} backups")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
