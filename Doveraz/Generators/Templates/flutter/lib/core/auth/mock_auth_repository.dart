import 'dart:math';

import 'auth_models.dart';
import 'auth_repository.dart';

/// An in-memory stand-in for a backend, with a little latency so loading
/// states can be seen. Any e-mail address and any non-empty password sign in.
class MockAuthRepository implements AuthRepository {
  final Random _random = Random();
  AuthUser? _user;
  String? _token;

  String _randomId(int length) {
    const alphabet = 'abcdefghijklmnopqrstuvwxyz0123456789';
    return List.generate(length, (_) => alphabet[_random.nextInt(alphabet.length)]).join();
  }

  @override
  Future<AuthSession> login({required String email, required String password}) async {
    await Future<void>.delayed(const Duration(milliseconds: 500));
    if (email.trim().isEmpty || password.isEmpty) {
      throw Exception('Enter your e-mail address and password.');
    }
    _user = AuthUser(id: _randomId(12), email: email.trim(), emailVerified: false);
    _token = 'mock_${_randomId(32)}';
    return AuthSession(accessToken: _token!, user: _user!);
  }

  @override
  Future<AuthSession> signup({required String email, required String password}) {
    return login(email: email, password: password);
  }

  @override
  Future<AuthUser> me(String accessToken) async {
    await Future<void>.delayed(const Duration(milliseconds: 350));
    final user = _user;
    if (user == null || accessToken != _token) {
      throw Exception('Session expired. Please sign in again.');
    }
    return user;
  }

  @override
  Future<void> requestEmailVerification(String accessToken) async {
    await Future<void>.delayed(const Duration(milliseconds: 300));
  }

  /// What the link in the verification e-mail would do.
  Future<void> markEmailVerified() async {
    await Future<void>.delayed(const Duration(milliseconds: 200));
    final user = _user;
    if (user != null) _user = user.copyWith(emailVerified: true);
  }

  @override
  Future<void> logout(String accessToken) async {
    await Future<void>.delayed(const Duration(milliseconds: 250));
    _user = null;
    _token = null;
  }
}
