import 'auth_models.dart';
import 'auth_repository.dart';

/// The real repository: wire each call to your backend, then set
/// kUseMockAuth to false in auth_config.dart.
class ApiAuthRepository implements AuthRepository {
  Never _notWired(String call) {
    throw UnimplementedError(
        'ApiAuthRepository.$call is not implemented yet. Wire it to your backend '
        '(for example through WebService.send) before turning off kUseMockAuth.');
  }

  @override
  Future<AuthSession> login({required String email, required String password}) async =>
      _notWired('login');

  @override
  Future<AuthSession> signup({required String email, required String password}) async =>
      _notWired('signup');

  @override
  Future<AuthUser> me(String accessToken) async => _notWired('me');

  @override
  Future<void> requestEmailVerification(String accessToken) async =>
      _notWired('requestEmailVerification');

  @override
  Future<void> logout(String accessToken) async {}
}
