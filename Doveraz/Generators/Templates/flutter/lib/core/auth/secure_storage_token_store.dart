import '../services/SecureStorageService.dart';
import 'token_store.dart';

/// Keeps the access token in the platform's secure storage, under the
/// service's "token" key: never in plain preferences.
class SecureStorageTokenStore implements TokenStore {
  @override
  Future<String?> readAccessToken() => SecureStorageService.getToken();

  @override
  Future<void> writeAccessToken(String token) =>
      SecureStorageService.setToken(token);

  @override
  Future<void> clear() => SecureStorageService.deleteToken();
}
