import 'auth_models.dart';

/// Where sessions come from: the mock while developing, your backend later.
abstract class AuthRepository {
  Future<AuthSession> login({required String email, required String password});

  Future<AuthSession> signup({required String email, required String password});

  /// The user the access token belongs to.
  Future<AuthUser> me(String accessToken);

  Future<void> requestEmailVerification(String accessToken);

  Future<void> logout(String accessToken);
}
