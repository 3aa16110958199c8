"""Online Accounts stand-in for tests: the part of GNOME Online Accounts' D-Bus API that libgoa
reads, on the session bus of the test (DBUS_SESSION_BUS_ADDRESS).

Usage: goa_server.py --workdir DIR [--accounts JSON]

Owns org.gnome.OnlineAccounts, serves an ObjectManager at /org/gnome/OnlineAccounts and one
object per account under /org/gnome/OnlineAccounts/Accounts/<id> with the interfaces
org.gnome.OnlineAccounts.Account, .Mail and .OAuth2Based. Prints {"bus": ADDRESS} when ready
and serves until terminated.

The accounts come from DIR/accounts.json, read at every call (--accounts writes it at start):
  {"answer": true,                 false: GetManagedObjects is never answered
   "accounts": [
     {"id": "account_1", "provider": "google", "address": "alice@example.com",
      "mail": true,                the Mail interface is there
      "oauth2": true,              the OAuth2Based interface is there
      "mail_disabled": false, "attention": false,
      "ensure": "ok",              "ok", "fail" (NotAuthorized, and from then on the account
                                   needs attention, as goa-daemon marks it) or "silent" (never
                                   answered)
      "tokens": ["t1", "t2"]}]}    handed out in turn, the last one again and again; a
                                   changed list starts again from its first
An account missing from the file answers every call with UnknownObject, as for an account
removed meanwhile.

Every call is appended to DIR/calls.jsonl: {"call": "EnsureCredentials", "account": id}.
"""
import argparse
import json
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.gnome.OnlineAccounts"
ROOT = "/org/gnome/OnlineAccounts"
ACCOUNTS = ROOT + "/Accounts"
ACCOUNT_IFACE = "org.gnome.OnlineAccounts.Account"
MAIL_IFACE = "org.gnome.OnlineAccounts.Mail"
OAUTH2_IFACE = "org.gnome.OnlineAccounts.OAuth2Based"
MANAGER_IFACE = "org.freedesktop.DBus.ObjectManager"

WORKDIR = None
TOKENS_HANDED_OUT = {}


def read_config():
    try:
        with open(os.path.join(WORKDIR, "accounts.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {"accounts": []}


def record(**entry):
    with open(os.path.join(WORKDIR, "calls.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")


def find_account(account_id):
    for account in read_config().get("accounts", []):
        if account.get("id") == account_id:
            return account
    raise dbus.exceptions.DBusException("No such account " + account_id,
                                        name="org.freedesktop.DBus.Error.UnknownObject")


def mark_attention(account_id):
    config = read_config()
    for account in config.get("accounts", []):
        if account.get("id") == account_id:
            account["attention"] = True
    path = os.path.join(WORKDIR, "accounts.json")
    with open(path + ".tmp", "w") as f:
        json.dump(config, f)
    os.rename(path + ".tmp", path)


def interfaces_of(account):
    b = dbus.Boolean
    s = dbus.String
    ifaces = {
        ACCOUNT_IFACE: dbus.Dictionary({
            "ProviderType": s(account.get("provider", "google")),
            "ProviderName": s("Google"),
            "ProviderIcon": s(""),
            "Id": s(account["id"]),
            "IsLocked": b(False),
            "IsTemporary": b(False),
            "AttentionNeeded": b(account.get("attention", False)),
            "Identity": s(account.get("address", "")),
            "PresentationIdentity": s(account.get("address", "")),
            "MailDisabled": b(account.get("mail_disabled", False)),
            "CalendarDisabled": b(False),
            "ContactsDisabled": b(False),
        }, signature="sv"),
    }
    if account.get("mail", True):
        ifaces[MAIL_IFACE] = dbus.Dictionary({
            "EmailAddress": s(account.get("address", "")),
            "Name": s(""),
            "ImapSupported": b(True),
            "ImapHost": s("imap.gmail.com"),
            "SmtpSupported": b(True),
            "SmtpHost": s("smtp.gmail.com"),
            "SmtpAuthXoauth2": b(True),
            "SmtpUseSsl": b(False),
            "SmtpUseTls": b(True),
        }, signature="sv")
    if account.get("oauth2", True):
        ifaces[OAUTH2_IFACE] = dbus.Dictionary({
            "ClientId": s("stand-in"),
            "ClientSecret": s(""),
        }, signature="sv")
    return dbus.Dictionary(ifaces, signature="sa{sv}")


class Manager(dbus.service.Object):
    @dbus.service.method(MANAGER_IFACE, out_signature="a{oa{sa{sv}}}",
                         async_callbacks=("reply", "error"))
    def GetManagedObjects(self, reply, error):
        config = read_config()
        record(call="GetManagedObjects")
        if not config.get("answer", True):
            return  # never answered
        objects = dbus.Dictionary({}, signature="oa{sa{sv}}")
        for account in config.get("accounts", []):
            objects[dbus.ObjectPath(ACCOUNTS + "/" + account["id"])] = interfaces_of(account)
        reply(objects)


class Accounts(dbus.service.FallbackObject):
    @dbus.service.method(ACCOUNT_IFACE, out_signature="i", rel_path_keyword="path",
                         async_callbacks=("reply", "error"))
    def EnsureCredentials(self, path, reply, error):
        account_id = path.lstrip("/")
        record(call="EnsureCredentials", account=account_id)
        account = find_account(account_id)
        ensure = account.get("ensure", "ok")
        if ensure == "silent":
            return
        if ensure == "fail":
            # As goa-daemon does: an account whose credentials cannot be renewed needs attention.
            mark_attention(account_id)
            error(dbus.exceptions.DBusException(
                "Failed to refresh the access token (stand-in)",
                name="org.gnome.OnlineAccounts.Error.NotAuthorized"))
            return
        reply(dbus.Int32(3600))

    @dbus.service.method(OAUTH2_IFACE, out_signature="si", rel_path_keyword="path")
    def GetAccessToken(self, path):
        account_id = path.lstrip("/")
        record(call="GetAccessToken", account=account_id)
        account = find_account(account_id)
        tokens = account.get("tokens", ["token-" + account_id])
        key = (account_id, json.dumps(tokens))  # a new list starts from its first token
        n = TOKENS_HANDED_OUT.get(key, 0)
        TOKENS_HANDED_OUT[key] = n + 1
        return dbus.String(tokens[min(n, len(tokens) - 1)]), dbus.Int32(3600)


def main():
    global WORKDIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--accounts", help="initial contents of accounts.json")
    args = parser.parse_args()
    WORKDIR = os.path.abspath(args.workdir)
    os.makedirs(WORKDIR, exist_ok=True)
    if args.accounts is not None:
        with open(os.path.join(WORKDIR, "accounts.json"), "w") as f:
            f.write(args.accounts)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    manager = Manager(bus, ROOT)
    accounts = Accounts(bus, ACCOUNTS)
    loop = GLib.MainLoop()
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, loop.quit)
    print(json.dumps({"bus": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")}), flush=True)
    loop.run()
    del name, manager, accounts


if __name__ == "__main__":
    sys.exit(main())
