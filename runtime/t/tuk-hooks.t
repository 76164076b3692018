# Modules served out of library archives by the @INC hooks: the files they
# are compiled from, their %INC entries, the archive lists the hooks search,
# and the import arguments that fill those lists.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir slurp spit);
use ZipFixture qw(write_zip run_perl member_crc scratch_with_private);

subtest 'a served module is compiled from its CRC-named file' => sub {
    my ($dir, $priv) = scratch_with_private();
    write_zip("$dir/lib.tuk",
        'lib/Foo/Bar.pm' => "package Foo::Bar; sub v { 'archive' } 1;\n",
        'lib/Tk.pm'      => "package Tk; 1;\n",
        'lib/Tk/Widget.pm' => "package Tk::Widget; 1;\n",
        'lib/helper.pl'  => "sub helper { 'helped' } 1;\n");
    my $code = q{use TUK 'lib.tuk'; require Foo::Bar; require Tk; require Tk::Widget; require 'helper.pl';
        print join("\n", Foo::Bar::v(), $INC{'Foo/Bar.pm'}, ref $INC{'Tk.pm'}, ref $INC{'Tk/Widget.pm'},
                   ref $INC{'helper.pl'}, helper()), "\n"};
    my $r = run_perl(code => $code, temp => $priv, cwd => $dir);
    my $file = "$priv/" . member_crc("$dir/lib.tuk", 'lib/Foo/Bar.pm') . '.pm';
    is $r->{out}, "archive\n$file\nCODE\nCODE\nCODE\nhelped\n",
        '%INC names the CRC file; Tk modules and .pl files keep the interpreter\'s entry' or diag $r->{err};
    ok -f "$priv/" . member_crc("$dir/lib.tuk", 'lib/helper.pl') . '.pm', 'a served .pl file is written with ".pm" too';

    # The file is reused by later runs: what it holds is what they load.
    spit($file, "package Foo::Bar; sub v { 'reused' } 1;\n");
    $r = run_perl(code => $code, temp => $priv, cwd => $dir);
    like $r->{out}, qr/\Areused\n/, 'a second run compiles the file already there';

    $r = run_perl(code => q{use TUK 'lib.tuk'; my $m = TUK::_find_tuk_internals(\@TUK::TUK_INC, undef, 'Foo/Bar.pm', 1);
        print $m->fileName, ' ', exists $INC{'Foo/Bar.pm'} ? 'marked' : 'not marked', "\n"}, temp => $priv, cwd => $dir);
    is $r->{out}, "lib/Foo/Bar.pm not marked\n", 'looking up a member does not mark the module as loaded'
        or diag $r->{err};

    $r = run_perl(code => $code, temp => $priv, cwd => $dir, env => { TUK_CLEAN => 1 });
    my ($clean_file) = $r->{out} =~ /\A\w+\n(.*)\n/;
    like $clean_file, qr{\A\Q$priv\E/\w{10}\z}, 'clean mode: a new uniquely named file';
    ok !-e $clean_file, 'removed at the end of the run';
};

subtest 'a served file another process wrote meanwhile is not replaced' => sub {
    my ($dir, $priv) = scratch_with_private();
    my $r = run_perl(temp => $priv, code => q{
        use TUK;
        my $path = "$ENV{TUK_TEMP}/name.pm";
        my ($fh) = TUK::_tempfile(sub { open my $o, '>', $path or die; print {$o} "first\n"; close $o;
                                        print {$_[0]} "second\n" }, 'name.pm');
        print scalar(<$fh>), join(',', map { s{.*/}{}r } glob "$ENV{TUK_TEMP}/*"), "\n";
    });
    is $r->{out}, "first\nname.pm\n", 'the first file stays and is read; no temporary copy left'
        or diag $r->{err};
};

subtest 'archive arguments of use TUK' => sub {
    my ($dir, $priv) = scratch_with_private();
    mkdir "$dir/libs";
    write_zip("$dir/plain.tuk",     'A.pm' => "package A; 1;\n");
    write_zip("$dir/other.zip",     'B.pm' => "package B; 1;\n");
    write_zip("$dir/libs/c1.zip",   'C1.pm' => "package C1; 1;\n");
    write_zip("$dir/libs/c2.zip",   'C2.pm' => "package C2; 1;\n");
    my $code = q{use TUK 'plain', 'other.zip', 'libs/*.zip', 'absent', 'libs/{c2,none}.zip';
        require A; require B; require C1; require C2; print join(',', @TUK::TUK_INC), "\n"};
    my $r = run_perl(code => $code, temp => $priv, cwd => $dir);
    is $r->{out}, "plain,other.zip,libs/c1.zip,libs/c2.zip,libs/c2.zip\n",
        'names as given, globs expanded in order, missing archives left out' or diag $r->{err};
};

subtest 'with no archive named, every @INC entry is tried as an archive' => sub {
    my ($dir, $priv) = scratch_with_private();
    mkdir "$dir/mods";
    write_zip("$dir/mods.tuk", 'lib/Beside.pm' => "package Beside; 1;\n");
    my $r = run_perl(code => q{use TUK; use lib 'mods'; require Beside; print "$INC{'Beside.pm'}\n"},
                     temp => $priv, cwd => $dir);
    like $r->{out}, qr{\A\Q$priv\E/[0-9a-f]{8}\.pm\n\z}, 'mods.tuk serves for the directory mods'
        or diag $r->{err};
};

subtest 'archives searched last' => sub {
    my ($dir, $priv) = scratch_with_private();
    mkdir "$dir/real";
    spit("$dir/real/Both.pm", "package Both; sub from { 'directory' } 1;\n");
    write_zip("$dir/late.tuk",
        'Both.pm' => "package Both; sub from { 'archive' } 1;\n",
        'Only.pm' => "package Only; sub from { 'archive' } 1;\n");
    my $code = q{use lib 'real'; use TUK { file => 'late.tuk', fallback => 1 };
        require Both; require Only; print Both::from(), ' ', Only::from(), " @TUK::TUK_INC_LAST [@TUK::TUK_INC]\n"};
    my $r = run_perl(code => $code, temp => $priv, cwd => $dir);
    is $r->{out}, "directory archive late.tuk []\n", 'the directories come before a fallback archive'
        or diag $r->{err};

    $code =~ s/, fallback => 1//;
    $r = run_perl(code => $code, temp => $priv, cwd => $dir);
    is $r->{out}, "archive archive  [late.tuk]\n", 'a file archive comes before them' or diag $r->{err};
};

subtest 'import option errors are reported at the caller' => sub {
    my ($dir, $priv) = scratch_with_private();
    my @cases = (
        [q{{ file => 'x', repository => 'y' }},
         q{Invalid TUK loading options. Cannot have a 'repository' and 'file' option at the same time.}],
        [q{{ file => 'x', install => 1 }},
         q{Invalid TUK loading options. Cannot combine 'file' and 'install' options.}],
        [q{{ file => 'x', upgrade => 1 }},
         q{Invalid TUK loading options. Cannot combine 'file' and 'upgrade' options.}],
        [q{{ run => 'x' }},
         q{Invalid TUK loading options. Need at least one of 'file' or 'repository' options.}],
        [q{{ file => undef }}, q{Cannot load undefined TUK archive}],
        [q{{ repository => 'http://127.0.0.1:9/' }},
         q{In order to use the 'use TUK { repository => 'url' };' syntax, you need to install the TUK::Repository::Client module (version 0.04 or later) from CPAN. This module does not seem to be installed as indicated by the following error message: Can't locate TUK/Repository/Client.pm}],
    );
    for my $case (@cases) {
        my ($options, $message) = @$case;
        my $r = run_perl(code => "\n\nuse TUK $options;", temp => $priv, cwd => $dir);
        like $r->{err}, qr/\A\Q$message\E.* at -e line 3\.\n/s, $options;
    }
};

subtest 'repository clients' => sub {
    my ($dir, $priv) = scratch_with_private();
    mkdir "$dir/clientlib";
    mkdir "$dir/clientlib/TUK";
    mkdir "$dir/clientlib/TUK/Repository";
    # A client that fetches nothing over the network: it answers from a zip
    # on disk and logs what the hooks ask of it.
    spit("$dir/clientlib/TUK/Repository/Client.pm", <<'EOF');
package TUK::Repository::Client;
our $VERSION = $ENV{CLIENT_VERSION} || '0.25';
sub new { my ($class, %args) = @_; print "new $args{uri} up=", ($args{auto_upgrade} // 0), "\n"; bless {%args}, $class }
sub get_module {
    my ($self, $module, $last) = @_;
    print "get_module $module $last\n";
    return 0 unless $module eq 'Remote';
    my @got = TUK::untuk("$self->{uri}/remote.tuk", undef, undef, 1);
    if ($last) { push @TUK::TUK_INC_LAST, @got } else { push @TUK::TUK_INC, @got }
    return 1;
}
sub upgrade_module { my ($self, $module) = @_; print "upgrade_module $module\n"; $INC{'Upgraded.pm'} = 'x' if $module eq 'Upgraded' }
sub run_script { print "run_script $_[1]\n" }
1;
EOF
    write_zip("$dir/remote.tuk", 'Remote.pm' => "package Remote; print qq{remote loaded\\n}; 1;\n");

    my $r = run_perl(code => q{use lib 'clientlib'; use TUK { repository => '.' }; require Remote; print "ok\n"},
                     temp => $priv, cwd => $dir);
    is $r->{out}, "new . up=0\nget_module Remote 1\nremote loaded\nok\n",
        'consulted after the directories, archive put last' or diag $r->{err};

    $r = run_perl(code => q{use lib 'clientlib'; use TUK { repository => '.', fallback => 0, run => 'tool' };
        require Remote; print "ok\n"}, temp => $priv, cwd => $dir);
    like $r->{out}, qr/\Anew \. up=0\nrun_script tool\n.*^get_module Remote 0\nremote loaded\nok\n\z/ms,
        'fallback 0: consulted first (for every module); run goes to the client' or diag $r->{err};

    $r = run_perl(code => q{use lib 'clientlib'; use TUK { repository => '.', upgrade => 1 };
        require Upgraded; print "ok\n"}, temp => $priv, cwd => $dir);
    like $r->{out}, qr/\Anew \. up=1\n.*^upgrade_module Upgraded\n.*^ok\n\z/ms, 'upgrade: a module loaded meanwhile is taken as loaded'
        or diag $r->{err};

    $r = run_perl(code => q{use lib 'clientlib'; use TUK { repository => '.', dependencies => 1 }},
                  temp => $priv, cwd => $dir, env => { CLIENT_VERSION => '0.22' });
    like $r->{err}, qr/\AIn order to use the 'dependencies' option, you need to install the TUK::Repository::Client module \(version 0\.23 or later\) from CPAN at -e line 1\./,
        'a client too old for an option';
};

subtest 'reloading an archive' => sub {
    my ($dir, $priv) = scratch_with_private();
    write_zip("$dir/lib.tuk", 'lib/R.pm' => "package R; sub v { 1 } 1;\n", 'lib/auto/R/R.so' => "\x7fELF{ not perl");
    my $code = q{use TUK 'lib.tuk'; require R; TUK::untuk('lib.tuk', 'auto/R/R.so', 1);
        TUK::_find_tuk_internals(['lib.tuk'], undef, 'auto/R/R.so', 1);
        system $^X, '-MArchive::Zip', '-e', 'my $z = Archive::Zip->new("lib.tuk"); $z->memberNamed("lib/R.pm")->contents("package R; sub v { 2 } 1;\n"); $z->overwrite';
        no warnings 'redefine'; TUK::reload_libs(); print R::v(), "\n"};
    my $r = run_perl(code => $code, temp => $priv, cwd => $dir);
    is $r->{out}, "2\n", 'modules served from it load again from the new archive; libraries are not compiled'
        or diag $r->{err};
};

done_testing;
