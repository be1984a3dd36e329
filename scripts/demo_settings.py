"""Prints the Tervalo settings file for the demo desk of a stand-in seed.

Usage: demo_settings.py SEED BASE_URL
"""
import hashlib
import hmac
import json
import sys


def keyed_hex(key, text):
    return hmac.new(key.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def main():
    seed_file, base_url = sys.argv[1], sys.argv[2]
    with open(seed_file, encoding="utf-8") as f:
        seed = json.load(f)
    service = seed["service"]
    desk = seed["desks"][0]
    values = {
        "ServiceBaseUrl": base_url,
        "ServiceApiKeyId": service["api_key_id"],
        "ServiceApiSecret": service["api_secret"],
        "DeskSecretKey": service["desk_secret_key"],
        "PasswordHashKey": service["password_hash_key"],
        "SupportDeskKey": desk["key"],
        "PasswordHash": keyed_hex(service["password_hash_key"], desk["password"]),
    }
    print("[General]")
    for key, value in values.items():
        print(f"{key}={value}")


if __name__ == "__main__":
    main()
