import 'package:flutter_secure_storage/flutter_secure_storage.dart';

/// The platform's secure storage behind a few static calls.
class SecureStorageService {
  SecureStorageService._();

  static const FlutterSecureStorage _storage = FlutterSecureStorage();

  static const String tokenKey = 'token';
  static const String subscriptionKey = 'subscription';

  // ---- token ----

  static Future<String?> getToken() => _storage.read(key: tokenKey);

  static Future<void> setToken(String token) =>
      _storage.write(key: tokenKey, value: token);

  static Future<void> deleteToken() => _storage.delete(key: tokenKey);

  // ---- subscription ----

  static Future<String?> getSubscription() => _storage.read(key: subscriptionKey);

  static Future<void> setSubscription(String subscription) =>
      _storage.write(key: subscriptionKey, value: subscription);

  static Future<void> deleteSubscription() => _storage.delete(key: subscriptionKey);

  // ---- any key ----

  static Future<String?> get(String key) => _storage.read(key: key);

  static Future<void> set(String key, String value) =>
      _storage.write(key: key, value: value);

  static Future<void> deleteAll() => _storage.deleteAll();
}
