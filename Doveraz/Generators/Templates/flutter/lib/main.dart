import 'package:flutter/material.dart';
import 'package:provider/provider.dart';
import 'package:flutter_secure_storage/flutter_secure_storage.dart';

import 'core/auth/auth_controller.dart';
import 'core/auth/auth_repository.dart';
import 'core/auth/mock_auth_repository.dart';
import 'core/auth/api_auth_repository.dart';
import 'core/auth/token_store.dart';
import 'core/auth/secure_storage_token_store.dart';
import 'core/auth/auth_config.dart';
import 'core/routing/app_router.dart';

// Secure storage is configured once here; services reach it through
// SecureStorageService.
const FlutterSecureStorage secureStorage = FlutterSecureStorage();

Future<void> main() async {
  WidgetsFlutterBinding.ensureInitialized();

  // The access token lives in the platform's secure storage.
  final TokenStore tokenStore = SecureStorageTokenStore();
  final MockAuthRepository? mockRepository =
      kUseMockAuth ? MockAuthRepository() : null;
  final AuthRepository repository = mockRepository ?? ApiAuthRepository();
  final AuthController authController = AuthController(
    repository: repository,
    tokenStore: tokenStore,
  );

  runApp(
    MultiProvider(
      providers: [
        ChangeNotifierProvider<AuthController>.value(value: authController),
        if (mockRepository != null)
          Provider<MockAuthRepository>.value(value: mockRepository),
      ],
      child: MyApp(authController: authController),
    ),
  );
}

class MyApp extends StatefulWidget {
  const MyApp({super.key, required this.authController});

  final AuthController authController;

  @override
  State<MyApp> createState() => _MyAppState();
}

class _MyAppState extends State<MyApp> {
  late final router = AppRouter.build(widget.authController);

  @override
  Widget build(BuildContext context) {
    return MaterialApp.router(
      title: '{{appTitle}}',
      routerConfig: router,
      theme: ThemeData(
        primarySwatch: Colors.blue,
        useMaterial3: true,
      ),
    );
  }
}
