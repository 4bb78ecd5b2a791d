import 'package:flutter_test/flutter_test.dart';
import 'package:provider/provider.dart';

import 'package:{{packageName}}/core/auth/auth_controller.dart';
import 'package:{{packageName}}/core/auth/mock_auth_repository.dart';
import 'package:{{packageName}}/core/auth/token_store.dart';
import 'package:{{packageName}}/main.dart';

// Keeps the token in memory: tests run without the platform's secure storage.
class MemoryTokenStore implements TokenStore {
  String? _token;

  @override
  Future<String?> readAccessToken() async {
    return _token;
  }

  @override
  Future<void> writeAccessToken(String token) async {
    _token = token;
  }

  @override
  Future<void> clear() async {
    _token = null;
  }
}

void main() {
  testWidgets('Without a stored session the app asks to sign in', (WidgetTester tester) async {
    // The app as main() builds it, on the mock repository.
    final repository = MockAuthRepository();
    final authController = AuthController(
      repository: repository,
      tokenStore: MemoryTokenStore(),
    );

    await tester.pumpWidget(
      MultiProvider(
        providers: [
          ChangeNotifierProvider<AuthController>.value(value: authController),
          Provider<MockAuthRepository>.value(value: repository),
        ],
        child: MyApp(authController: authController),
      ),
    );
    await tester.pumpAndSettle();

    expect(find.text('Welcome Back'), findsOneWidget);
  });
}
